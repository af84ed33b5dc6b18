import QtQuick
import QtQuick.Layouts
import Zephrilon.Canvas
import Zephrilon.Design

// The update-available bar: the version or the service's message, the download link, and the
// button that dismisses it in every window.
Item {
    id: root

    required property TitleBarViewModel viewModel

    implicitHeight: background.implicitHeight + 8

    Rectangle {
        id: background

        objectName: "background"
        anchors {
            left: parent.left
            right: parent.right
            leftMargin: 22
            rightMargin: 22
        }
        implicitHeight: row.implicitHeight + 16
        radius: 6
        antialiasing: true
        color: Theme.withOpacity(Theme.accent, 0.1)

        RowLayout {
            id: row

            anchors {
                fill: parent
                leftMargin: 14
                rightMargin: 14
                topMargin: 8
                bottomMargin: 8
            }
            spacing: 8

            SymbolImage {
                name: "arrow.down.circle"
                color: Theme.accent
            }

            Text {
                objectName: "text"
                Layout.fillWidth: true
                text: root.viewModel.updateText
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.primary
                elide: Text.ElideRight
            }

            Item {
                Layout.minimumWidth: 8
            }

            Text {
                objectName: "download"
                visible: root.viewModel.canDownload
                text: qsTr("Download")
                font: Theme.font.caption
                color: Theme.accent
                activeFocusOnTab: true
                Keys.onPressed: event => downloadRing.press(event)

                FocusRing {
                    id: downloadRing

                    cornerRadius: 3
                    action: () => root.viewModel.download()
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.viewModel.download()
                }
            }

            Item {
                objectName: "dismiss"
                implicitWidth: 16
                implicitHeight: 16
                activeFocusOnTab: true
                Keys.onPressed: event => dismissRing.press(event)

                FocusRing {
                    id: dismissRing

                    spread: 1
                    cornerRadius: 8
                    action: () => root.viewModel.dismissUpdate()
                }

                SymbolImage {
                    anchors.centerIn: parent
                    name: "xmark"
                    pointSize: 9
                    color: Theme.tertiary
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: root.viewModel.dismissUpdate()
                }
            }
        }
    }
}
