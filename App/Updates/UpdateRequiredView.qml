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

    FontMetrics {
        id: bodyMetrics

        font: Theme.font.body
    }

    Column {
        anchors {
            fill: parent
            margins: 22
        }
        spacing: 22

        Column {
            width: parent.width
            spacing: 8

            SymbolImage {
                id: symbol

                objectName: "symbol"
                name: root.viewModel.symbol
                color: Theme.accent
                pointSize: 30
            }

            Text {
                id: title

                objectName: "title"
                text: root.viewModel.title
                textFormat: Text.PlainText
                font: Theme.font.display
                color: Theme.primary
            }

            // A message too long for the sheet is cut short, so the rest stays in view. Its lines
            // are counted from the room left, not from its own height, which eliding changes.
            Text {
                objectName: "explanation"
                width: parent.width
                maximumLineCount: Math.max(1, Math.floor((root.height - 22 * 4 - 8 * 2
                                                          - symbol.height - title.height
                                                          - card.height - download.height)
                                                         / bodyMetrics.lineSpacing))
                text: root.viewModel.explanation
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.secondary
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }

        Card {
            id: card

            width: parent.width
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
    }

    ActionButton {
        id: download

        objectName: "download"
        anchors {
            right: parent.right
            bottom: parent.bottom
            margins: 22
        }
        visible: root.viewModel.canDownload
        text: root.viewModel.downloadTitle
        prominent: true
        onClicked: root.viewModel.download()
    }
}
