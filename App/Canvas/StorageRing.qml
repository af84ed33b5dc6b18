import QtQuick
import QtQuick.Shapes
import Zephrilon.Design

// A drive's part of the bytes downloaded on this computer: a faint track, an arc in `tint` from
// the top (at least 1.5 % of the circle, so a share of 0 still shows a dot), and the whole
// percentage, or "–" below 1 %, in the middle.
Item {
    id: root

    property real fraction: 0
    property color tint: Theme.accent
    property string text
    // The fraction drawn, easing towards `fraction`.
    property real drawn: fraction

    Behavior on drawn {
        NumberAnimation {
            duration: 450
            easing.type: Easing.OutQuad
        }
    }

    implicitWidth: 30
    implicitHeight: 30

    readonly property real lineWidth: 3.5
    readonly property real radius: (Math.min(width, height) - lineWidth) / 2

    Shape {
        objectName: "track"
        anchors.fill: parent

        ShapePath {
            strokeWidth: root.lineWidth
            strokeColor: Theme.withOpacity(Theme.primary, 0.09)
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap

            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: root.radius
                radiusY: root.radius
                startAngle: 0
                sweepAngle: 360
            }
        }
    }

    Shape {
        objectName: "arc"
        anchors.fill: parent
        antialiasing: true

        ShapePath {
            strokeWidth: root.lineWidth
            strokeColor: root.tint
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: root.radius
                radiusY: root.radius
                startAngle: -90
                sweepAngle: 360 * Math.max(Math.min(root.drawn, 1), 0.015)
            }
        }
    }

    Text {
        objectName: "percentage"
        anchors.centerIn: parent
        text: root.text
        font.pixelSize: 9
        font.weight: Font.DemiBold
        color: Theme.secondary
    }
}
