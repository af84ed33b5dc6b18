import QtQuick
import Zephrilon.Design

// Four bars that swing together between 55 % and all of their heights while a drive transfers.
Row {
    id: root

    property color tint: Theme.accent
    // 0 to 1 and back, for as long as the bars are shown.
    property real phase: 0

    readonly property var baseHeights: [5, 11, 7, 9]

    height: 12
    spacing: 2

    SequentialAnimation on phase {
        running: root.visible
        loops: Animation.Infinite

        NumberAnimation {
            to: 1
            duration: 700
            easing.type: Easing.InOutQuad
        }

        NumberAnimation {
            to: 0
            duration: 700
            easing.type: Easing.InOutQuad
        }
    }

    Repeater {
        model: 4

        Item {
            required property int index

            width: 2.5
            height: root.height

            Rectangle {
                objectName: "bar"
                anchors.bottom: parent.bottom
                width: parent.width
                height: root.baseHeights[parent.index] * (0.55 + 0.45 * root.phase)
                radius: width / 2
                antialiasing: true
                color: root.tint
            }
        }
    }
}
