import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Zephrilon.Design

// The last cell of the drive grid: a plus and "Add a drive" inside a dashed rounded outline,
// both in the accent colour while the pointer is over it. The whole rectangle takes the click.
Item {
    id: root

    property string text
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

    implicitWidth: 190
    implicitHeight: 152
    activeFocusOnTab: true
    Keys.onPressed: event => ring.press(event)

    readonly property color ink: Theme.mix(Theme.secondary, Theme.accent, hoverAmount)
    // The outline's stroke runs inside the edge: its centre line is half a stroke in.
    readonly property real inset: 0.75
    readonly property real corner: 16

    Shape {
        objectName: "outline"
        anchors.fill: parent

        ShapePath {
            strokeWidth: 2 * root.inset
            strokeColor: Theme.mix(Theme.withOpacity(Theme.primary, 0.12),
                                   Theme.withOpacity(Theme.accent, 0.55), root.hoverAmount)
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // In units of the stroke's width: 6 on, 5 off.
            dashPattern: [6 / 1.5, 5 / 1.5]

            startX: root.corner
            startY: root.inset

            PathLine { x: root.width - root.corner; y: root.inset }
            PathArc {
                x: root.width - root.inset; y: root.corner
                radiusX: root.corner - root.inset; radiusY: radiusX
            }
            PathLine { x: root.width - root.inset; y: root.height - root.corner }
            PathArc {
                x: root.width - root.corner; y: root.height - root.inset
                radiusX: root.corner - root.inset; radiusY: radiusX
            }
            PathLine { x: root.corner; y: root.height - root.inset }
            PathArc {
                x: root.inset; y: root.height - root.corner
                radiusX: root.corner - root.inset; radiusY: radiusX
            }
            PathLine { x: root.inset; y: root.corner }
            PathArc {
                x: root.corner; y: root.inset
                radiusX: root.corner - root.inset; radiusY: radiusX
            }
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 7

        SymbolImage {
            objectName: "plus"
            Layout.alignment: Qt.AlignHCenter
            name: "plus"
            color: root.ink
            pointSize: 16
        }

        Text {
            objectName: "label"
            Layout.alignment: Qt.AlignHCenter
            text: root.text
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: root.ink
        }
    }

    MouseArea {
        id: pointer

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (typeof root.action === "function")
                root.action();
        }
    }

    FocusRing {
        id: ring

        cornerRadius: 16
        action: root.action
    }
}
