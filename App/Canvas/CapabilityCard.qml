import QtQuick
import QtQuick.Layouts
import Zephrilon.Design

// One capability: its symbol and title, a sentence or two, and the call to action with an arrow
// that moves aside while the pointer is over the card. The whole card takes the click.
Item {
    id: root

    property string symbol
    property string title
    property string detail
    property string actionText
    property bool active: false
    // A function without arguments, run on click.
    property var action: null

    readonly property bool hovered: pointer.containsMouse
    // 0 at rest, 1 while hovered; the fill, the border and the arrow move with it.
    property real hoverAmount: hovered ? 1 : 0

    Behavior on hoverAmount {
        Spring {
            response: 0.24
            dampingFraction: 0.85
        }
    }

    implicitHeight: content.implicitHeight + 28
    activeFocusOnTab: true
    Keys.onPressed: event => ring.press(event)

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: 10
        antialiasing: true
        color: Theme.withOpacity(Theme.primary, 0.03 + 0.025 * root.hoverAmount)
        border.width: 1
        border.color: Theme.withOpacity(Theme.primary, 0.07 + 0.07 * root.hoverAmount)
    }

    ColumnLayout {
        id: content

        anchors {
            left: parent.left
            right: parent.right
            top: parent.top
            margins: 14
        }
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 7

            // At the top: centred, it kept the place it had while the title wrapped narrower.
            SymbolImage {
                objectName: "symbol"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: root.symbol
                pointSize: 12
                color: root.active ? Theme.ok : Theme.accent
            }

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: root.title
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.primary
                wrapMode: Text.Wrap
            }
        }

        Text {
            objectName: "detail"
            Layout.fillWidth: true
            text: root.detail
            font: Theme.font.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }

        RowLayout {
            spacing: 4

            Text {
                objectName: "action"
                text: root.actionText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Theme.accent
            }

            SymbolImage {
                objectName: "arrow"
                name: "arrow.right"
                pointSize: 9
                color: Theme.accent
                transform: Translate {
                    x: 2 * root.hoverAmount
                }
            }
        }
    }

    MouseArea {
        id: pointer

        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            if (typeof root.action === "function")
                root.action();
        }
    }

    FocusRing {
        id: ring

        cornerRadius: 10
        action: root.action
    }
}
