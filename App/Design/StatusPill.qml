import QtQuick
import QtQuick.Layouts
import Zephrilon.Design

// A drive's health in a small capsule: its symbol and text in the state's tint, on the same
// tint, faint. The text keeps to one line and is cut short when the pill is given less width.
Rectangle {
    id: root

    required property var health
    readonly property color tint: HealthStyle.tint(health)

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 6
    radius: height / 2
    antialiasing: true
    color: Theme.withOpacity(tint, 0.12)

    RowLayout {
        id: row

        anchors {
            fill: parent
            leftMargin: 8
            rightMargin: 8
            topMargin: 3
            bottomMargin: 3
        }
        spacing: 5

        SymbolImage {
            objectName: "symbol"
            name: HealthStyle.symbol(root.health)
            color: root.tint
            pointSize: 9
        }

        Text {
            objectName: "text"
            Layout.fillWidth: true
            text: HealthStyle.text(root.health)
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: root.tint
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}
