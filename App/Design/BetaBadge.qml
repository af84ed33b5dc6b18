import QtQuick
import Zephrilon.Design

// Marks the product as a beta: "BETA" in the accent colour on a faint accent capsule.
Rectangle {
    id: root

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    antialiasing: true
    color: Theme.withOpacity(Theme.accent, 0.12)

    Text {
        id: label

        objectName: "label"
        anchors.centerIn: parent
        text: qsTr("BETA")
        font.pixelSize: 9
        font.weight: Font.DemiBold
        font.letterSpacing: 0.6
        color: Theme.accent
    }

    HoverHandler {
        id: hover
    }

    HelpTip {
        objectName: "help"
        text: qsTr("Beta — features and stored formats may still change.")
        visible: hover.hovered
    }
}
