import QtQuick
import QtQuick.Layouts
import Zephrilon.Canvas
import Zephrilon.Design

// That the disk is full, and what a start-up made of a drive list that does not read: one
// sentence a line.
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
        color: Theme.withOpacity(Theme.warn, 0.1)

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
                Layout.alignment: Qt.AlignTop
                name: "exclamationmark.triangle.fill"
                color: Theme.warn
            }

            Text {
                objectName: "text"
                Layout.fillWidth: true
                text: root.viewModel.drivesNotice
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.primary
                wrapMode: Text.Wrap
            }
        }
    }
}
