import QtQuick
import Zephrilon.Design

// A small activity indicator: eight ticks around a circle, fading from the leading one, turning
// a tick at a time while `running`.
Item {
    id: root

    property bool running: true
    property color color: Theme.secondary
    // The tick that is darkest, 0 to 7.
    property int lead: 0

    implicitWidth: 16
    implicitHeight: 16

    Repeater {
        model: 8

        Rectangle {
            required property int index

            x: (root.width - width) / 2
            y: 0
            width: Math.max(1.5, root.width / 8)
            height: root.height * 0.3
            radius: width / 2
            antialiasing: true
            color: root.color
            opacity: 1 - ((root.lead - index + 8) % 8) / 9
            transform: Rotation {
                origin.x: width / 2
                origin.y: root.height / 2
                angle: index * 45
            }
        }
    }

    Timer {
        interval: 100
        repeat: true
        running: root.running && root.visible
        onTriggered: root.lead = (root.lead + 1) % 8
    }
}
