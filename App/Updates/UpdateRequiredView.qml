import QtQuick
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Updates

// The sheet over a main window while the installed version is no longer supported: 460 by 400,
// with no way to close it; it goes when a later check-in gives another verdict.
Item {
    id: root

    required property UpdateRequiredViewModel viewModel

    implicitWidth: 460
    implicitHeight: 400

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors {
            fill: parent
            margins: 22
        }
        spacing: 22

        // A message too long for the sheet gives way, cut short, so the rest stays in view.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            SymbolImage {
                objectName: "symbol"
                name: root.viewModel.symbol
                color: Theme.accent
                pointSize: 30
            }

            Text {
                objectName: "title"
                text: root.viewModel.title
                textFormat: Text.PlainText
                font: Theme.font.display
                color: Theme.primary
            }

            Text {
                objectName: "explanation"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 0
                Layout.maximumHeight: implicitHeight
                text: root.viewModel.explanation
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.secondary
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }

        Card {
            title: root.viewModel.cardTitle

            Text {
                objectName: "reassurance"
                Layout.fillWidth: true
                text: root.viewModel.reassurance
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.primary
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "installed"
                Layout.fillWidth: true
                text: root.viewModel.installedNote
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.tertiary
                wrapMode: Text.Wrap
            }
        }

        // Takes the room left, the link at its bottom right.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: implicitHeight

            Item {
                Layout.fillWidth: true
            }

            ActionButton {
                objectName: "download"
                Layout.alignment: Qt.AlignRight | Qt.AlignBottom
                visible: root.viewModel.canDownload
                text: root.viewModel.downloadTitle
                prominent: true
                onClicked: root.viewModel.download()
            }
        }
    }
}
