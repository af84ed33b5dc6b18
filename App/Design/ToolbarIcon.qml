import QtQuick
import Zephrilon.Design

// An icon button for a window's title bar: the symbol in the accent colour while `active`, else
// in the secondary colour, on a rounded square whose fill and border strengthen, with a spring,
// while the pointer is over it. `help` is its tooltip, shown as it stands. Tab reaches it, Space
// or Return runs it, and a ring shows while it has the keyboard focus.
Item {
    id: root

    property string symbol
    property string help
    property bool active: false
    // A function without arguments, run on click.
    property var action: null

    readonly property bool hovered: pointer.containsMouse
    // 0 at rest, 1 while hovered; springs between the two.
    property real hoverAmount: hovered ? 1 : 0

    Behavior on hoverAmount {
        Spring {
            response: 0.24
            dampingFraction: 0.85
        }
    }

    implicitWidth: 36
    implicitHeight: 36
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: help
    Keys.onPressed: event => ring.press(event)

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        radius: 9
        antialiasing: true
        color: Theme.mix(Theme.withOpacity(Theme.primary, 0.05),
                         Theme.withOpacity(Theme.quaternary, 0.55), root.hoverAmount)
        border.width: 1
        border.color: Theme.withOpacity(Theme.primary, 0.06 + 0.06 * root.hoverAmount)
    }

    SymbolImage {
        objectName: "symbol"
        anchors.centerIn: parent
        name: root.symbol
        color: root.active ? Theme.accent : Theme.secondary
        pointSize: 16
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

    HelpTip {
        objectName: "help"
        text: root.help
        visible: root.hovered && root.help !== ""
    }

    FocusRing {
        id: ring

        cornerRadius: 9
        action: root.action
    }
}
