import QtQuick
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Updates

// The About window's content, 380 by 400: the icon, name, tagline and version, what the app
// sends, and at the bottom the legal notices and the product's web page, 32 in from every edge.
// Taller where the desktop's fonts need more room than that leaves, never cut.
Item {
    id: root

    required property AboutViewModel viewModel

    implicitWidth: 380
    implicitHeight: Math.max(400, Math.ceil(column.implicitHeight) + 64)

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: column

        anchors {
            fill: parent
            margins: 32
        }
        spacing: 22

        Image {
            objectName: "icon"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 96
            Layout.preferredHeight: 96
            source: root.viewModel.iconSource
            sourceSize: Qt.size(192, 192)
            fillMode: Image.PreserveAspectFit
            smooth: true
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 4

            Text {
                objectName: "name"
                Layout.alignment: Qt.AlignHCenter
                text: root.viewModel.productName
                textFormat: Text.PlainText
                font: Theme.font.display
                color: Theme.primary
            }

            Text {
                objectName: "tagline"
                Layout.alignment: Qt.AlignHCenter
                text: root.viewModel.tagline
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.secondary
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 6

                Text {
                    objectName: "version"
                    text: root.viewModel.versionLine
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: Theme.tertiary
                }

                BetaBadge {}
            }
        }

        // It also takes the room left below it, which pushes the last row to the bottom.
        Text {
            objectName: "statement"
            Layout.alignment: Qt.AlignHCenter | Qt.AlignTop
            Layout.maximumWidth: 300
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: implicitHeight
            text: root.viewModel.statement
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignTop
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 14

            ActionButton {
                objectName: "notices"
                text: root.viewModel.noticesTitle
                font: Theme.font.caption
                onClicked: root.viewModel.showingNotices = true
            }

            ActionButton {
                objectName: "productPage"
                visible: root.viewModel.hasProductPage
                text: root.viewModel.productPageLabel
                font: Theme.font.caption
                onClicked: root.viewModel.openProductPage()
            }
        }
    }
}
