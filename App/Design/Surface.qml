import QtQuick
import Zephrilon.Design

// The card surface: a translucent fill in a rounded rectangle, its 1 px border inside the edge,
// and a soft shadow below. `elevated` strengthens the border and the shadow; the fill and the
// corners stay the same. Content goes between the fill and the border.
Item {
    id: root

    property real cornerRadius: 10
    property bool elevated: false
    default property alias content: holder.data

    SoftShadow {
        objectName: "shadow"
        cornerRadius: root.cornerRadius
        blurRadius: root.elevated ? 14 : 5
        offsetY: root.elevated ? 6 : 2
        color: Theme.withOpacity("black", root.elevated ? 0.18 : 0.07)
    }

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: root.cornerRadius
        antialiasing: true
        color: Theme.material
    }

    Item {
        id: holder

        anchors.fill: parent
    }

    Rectangle {
        objectName: "border"
        anchors.fill: parent
        radius: root.cornerRadius
        antialiasing: true
        color: "transparent"
        border.width: 1
        border.color: Theme.withOpacity(Theme.primary, root.elevated ? 0.12 : 0.06)
    }
}
