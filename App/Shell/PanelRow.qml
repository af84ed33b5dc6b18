import QtQuick
import QtQuick.Layouts
import Zephrilon.Design

// A row of the tray's panel: a symbol in a 14-wide column, the title, and a status that keeps
// to one line on the right. The whole row takes the click, and lights up under the pointer.
Item {
    id: root

    property string symbol
    property color symbolColor: Theme.primary
    property string title
    property string status

    signal clicked()

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 10
    activeFocusOnTab: true
    Keys.onPressed: event => ring.press(event)

    Rectangle {
        objectName: "highlight"
        anchors {
            fill: parent
            leftMargin: 5
            rightMargin: 5
        }
        radius: 5
        color: Theme.withOpacity(Theme.primary, pointer.pressed ? 0.1 : 0.06)
        visible: pointer.containsMouse
    }

    RowLayout {
        id: row

        anchors {
            fill: parent
            leftMargin: 14
            rightMargin: 14
            topMargin: 5
            bottomMargin: 5
        }
        spacing: 8

        Item {
            implicitWidth: 14
            implicitHeight: symbolImage.height

            SymbolImage {
                id: symbolImage

                objectName: "symbol"
                anchors.centerIn: parent
                name: root.symbol
                color: root.symbolColor
                pointSize: 11
            }
        }

        NameText {
            id: titleText

            objectName: "title"
            Layout.fillWidth: true
            text: root.title
            font: Theme.font.body
            color: Theme.primary
        }

        Text {
            objectName: "status"
            visible: root.status !== ""
            // The status gives way to the title, but keeps at least half the room.
            Layout.maximumWidth: Math.max(row.width / 2,
                                          row.width - 22 - titleText.implicitWidth - 16)
            text: root.status
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.secondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    MouseArea {
        id: pointer

        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }

    FocusRing {
        id: ring

        spread: -1
        action: () => root.clicked()
    }
}
