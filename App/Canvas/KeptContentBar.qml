import QtQuick
import QtQuick.Layouts
import Zephrilon.Canvas
import Zephrilon.Design

// Where the app kept content for the user (a removed drive's unsent changes, a drive's
// recovered content): one sentence naming each folder, and a link that opens it.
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
        implicitHeight: rows.implicitHeight + 16
        radius: 6
        antialiasing: true
        color: Theme.withOpacity(Theme.accent, 0.1)

        ColumnLayout {
            id: rows

            anchors {
                fill: parent
                leftMargin: 14
                rightMargin: 14
                topMargin: 8
                bottomMargin: 8
            }
            spacing: 6

            Repeater {
                model: root.viewModel.keptContent

                RowLayout {
                    id: entry

                    required property var modelData

                    Layout.fillWidth: true
                    spacing: 8

                    SymbolImage {
                        Layout.alignment: Qt.AlignTop
                        name: "folder"
                        color: Theme.accent
                    }

                    Text {
                        objectName: "keptContentText"
                        Layout.fillWidth: true
                        text: entry.modelData.text
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.primary
                        wrapMode: Text.Wrap
                    }

                    Text {
                        objectName: "showKeptFolder"
                        Layout.alignment: Qt.AlignTop
                        text: qsTr("Show in File Manager")
                        font: Theme.font.caption
                        color: Theme.accent
                        activeFocusOnTab: true
                        Keys.onPressed: event => showRing.press(event)

                        FocusRing {
                            id: showRing

                            cornerRadius: 3
                            action: () => root.viewModel.showFolder(entry.modelData.folder)
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.viewModel.showFolder(entry.modelData.folder)
                        }
                    }
                }
            }
        }
    }
}
