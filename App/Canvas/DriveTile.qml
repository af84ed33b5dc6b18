import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Zephrilon.Design

// One drive's card in the grid: its backend's badge and the ring of its share of the bytes
// downloaded, its name and kind, and one footer line (a transfer, a problem, or the bytes it
// keeps on this computer). Hover and selection change the border, scale and shadow with springs.
// A click runs `action`.
Item {
    id: root

    property string displayName
    property string symbol
    property color tint: Theme.accent
    property string kindLabel
    property bool encrypted: false
    // "transfer", "health" or "storage".
    property string footer: "storage"
    property string footerText
    property string footerSymbol
    property color footerColor: Theme.secondary
    property real share: 0
    property string ringText
    property bool selected: false
    // A function without arguments, run on click.
    property var action: null

    readonly property bool hovered: pointer.containsMouse
    // 0 at rest, 1 while hovered or selected; each springs between the two.
    property real hoverAmount: hovered ? 1 : 0
    property real selectAmount: selected ? 1 : 0

    Behavior on hoverAmount {
        Spring {
            response: 0.24
            dampingFraction: 0.85
        }
    }

    Behavior on selectAmount {
        Spring {
            response: 0.34
            dampingFraction: 0.82
        }
    }

    // How far the hover look shows: a selected tile keeps its own.
    readonly property real hoverLook: hoverAmount * (1 - selectAmount)

    implicitWidth: 190
    implicitHeight: 152
    activeFocusOnTab: true
    Keys.onPressed: event => ring.press(event)
    scale: 1 + 0.015 * hoverLook

    // The shadow's blur is half the radius of the design's shadows: the radius there is about
    // two standard deviations of the blur.
    SoftShadow {
        objectName: "shadow"
        cornerRadius: 16
        blurRadius: (5 + 7 * root.hoverLook + 11 * root.selectAmount) / 2
        offsetY: 2 + 3 * root.hoverLook + 5 * root.selectAmount
        color: Theme.withOpacity("black", 0.06 + 0.08 * root.hoverLook + 0.14 * root.selectAmount)
    }

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: 16
        antialiasing: true
        color: Theme.material
    }

    // The backend's tint, from the top-leading corner to the middle of the bottom edge.
    Shape {
        objectName: "gradient"
        anchors.fill: parent
        antialiasing: true

        ShapePath {
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0
                y1: 0
                x2: root.width / 2
                y2: root.height

                GradientStop {
                    position: 0
                    color: Theme.withOpacity(root.tint, 0.07 + 0.09 * root.selectAmount)
                }
                GradientStop {
                    position: 1
                    color: "transparent"
                }
            }

            startX: 16
            startY: 0

            PathLine { x: root.width - 16; y: 0 }
            PathArc { x: root.width; y: 16; radiusX: 16; radiusY: 16 }
            PathLine { x: root.width; y: root.height - 16 }
            PathArc { x: root.width - 16; y: root.height; radiusX: 16; radiusY: 16 }
            PathLine { x: 16; y: root.height }
            PathArc { x: 0; y: root.height - 16; radiusX: 16; radiusY: 16 }
            PathLine { x: 0; y: 16 }
            PathArc { x: 16; y: 0; radiusX: 16; radiusY: 16 }
        }
    }

    // The selection ring: the backend colour while selected, else a faint line.
    Rectangle {
        objectName: "selectionRing"
        anchors.fill: parent
        radius: 16
        antialiasing: true
        color: "transparent"
        border.width: root.selected ? 2 : 1
        border.color: root.selected ? Theme.withOpacity(root.tint, 0.85)
                                    : Theme.withOpacity(Theme.primary, 0.07)
    }

    ColumnLayout {
        anchors {
            fill: parent
            margins: 14
        }
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop

            // The badge.
            Item {
                objectName: "mark"
                Layout.alignment: Qt.AlignTop
                implicitWidth: 40
                implicitHeight: 40

                SoftShadow {
                    cornerRadius: 11
                    blurRadius: 3.5
                    offsetY: 3
                    color: Theme.withOpacity(root.tint, 0.4)
                }

                DiagonalGradient {
                    anchors.fill: parent
                    cornerRadius: 11
                    startColor: root.tint
                    endColor: Theme.withOpacity(root.tint, 0.7)
                }

                SymbolImage {
                    anchors.centerIn: parent
                    name: root.symbol
                    pointSize: 17
                    color: "white"
                }
            }

            Item {
                Layout.fillWidth: true
            }

            StorageRing {
                objectName: "ring"
                Layout.alignment: Qt.AlignTop
                fraction: root.share
                tint: root.tint
                text: root.ringText
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            // The name, as wide as it is up to the room the lock leaves, then the lock.
            Item {
                Layout.fillWidth: true
                implicitHeight: name.implicitHeight

                NameText {
                    id: name

                    objectName: "name"
                    width: Math.min(implicitWidth,
                                    parent.width - (root.encrypted ? lock.width + 5 : 0))
                    text: root.displayName
                    // The tile takes the pointer: over a tile whose name is cut, the name shows.
                    pointerOver: root.hovered
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Theme.primary
                }

                SymbolImage {
                    id: lock

                    objectName: "lock"
                    x: name.width + 5
                    anchors.verticalCenter: name.verticalCenter
                    visible: root.encrypted
                    name: "lock.fill"
                    pointSize: 9
                    color: Theme.ok

                    HoverHandler {
                        id: lockHover
                    }

                    HelpTip {
                        objectName: "lockHelp"
                        text: qsTr("Encrypted — your provider cannot read this")
                        visible: lockHover.hovered
                    }
                }
            }

            Text {
                objectName: "kind"
                Layout.fillWidth: true
                text: root.kindLabel
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        // The footer: a transfer, a problem, or the bytes on this computer.
        RowLayout {
            objectName: "footer"
            Layout.fillWidth: true
            spacing: root.footer === "transfer" ? 6 : 5

            ActivityBars {
                objectName: "activityBars"
                visible: root.footer === "transfer"
                tint: root.tint
            }

            SymbolImage {
                objectName: "footerSymbol"
                visible: root.footer === "health"
                name: root.footerSymbol
                pointSize: 9
                color: root.footerColor
            }

            Text {
                objectName: "footerText"
                Layout.fillWidth: true
                text: root.footerText
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: root.footer === "storage" ? Theme.secondary : root.footerColor
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        Item {
            Layout.fillHeight: true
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

    // Told apart from the selection ring, which is drawn in the backend colour.
    FocusRing {
        id: ring

        cornerRadius: 16
        ringColor: Theme.focusBeside(root.tint)
        action: root.action
    }
}
