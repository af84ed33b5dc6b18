import QtQuick
import QtQuick.Layouts
import Zephrilon.Canvas
import Zephrilon.Design

// The leftover-folder banner: why drives are missing from the file manager, the last clearing's
// outcome, and the button that clears the folders.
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
        implicitHeight: row.implicitHeight + 28
        radius: 10
        antialiasing: true
        color: Theme.withOpacity(Theme.warn, 0.1)

        RowLayout {
            id: row

            anchors {
                fill: parent
                margins: 14
            }
            spacing: 8

            SymbolImage {
                Layout.alignment: Qt.AlignTop
                name: "exclamationmark.triangle.fill"
                color: Theme.warn
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: qsTr("A leftover folder is stopping your drives appearing in the file manager")
                    font: Theme.font.body
                    color: Theme.primary
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "detail"
                    Layout.fillWidth: true
                    text: qsTr("An earlier version of Zephrilon left folders behind in ~/CloudStorage, and the system will not create a drive while the name is taken. Clearing them puts them in the Trash where it can, and moves them somewhere safe where it cannot — either way nothing is deleted, and the files inside are copies of what is already in your cloud.")
                    font: Theme.font.caption
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }

                TextEdit {
                    objectName: "outcome"
                    Layout.fillWidth: true
                    visible: root.viewModel.outcome !== ""
                    text: root.viewModel.outcome
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: 10
                    color: Theme.ok
                    wrapMode: TextEdit.Wrap
                }
            }

            Item {
                Layout.minimumWidth: 8
            }

            ActionButton {
                objectName: "clearButton"
                Layout.alignment: Qt.AlignTop
                text: qsTr("Clear and retry")
                prominent: true
                enabled: root.viewModel.clearEnabled
                onClicked: root.viewModel.clearStaleFolders()
            }
        }
    }
}
