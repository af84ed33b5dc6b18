import QtQuick
import QtQuick.Layouts
import Zephrilon.Design

// A drive's cell in the grid until the drive tile takes its place: the drive's name on a card,
// outlined in the accent colour while selected. A click selects the drive.
Surface {
    id: root

    property string name
    property bool selected: false
    // A function without arguments, run on click.
    property var action: null

    implicitWidth: 190
    implicitHeight: 152
    cornerRadius: 16
    elevated: selected

    Rectangle {
        objectName: "selection"
        anchors.fill: parent
        radius: root.cornerRadius
        antialiasing: true
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        visible: root.selected
    }

    Text {
        objectName: "name"
        anchors {
            left: parent.left
            right: parent.right
            bottom: parent.bottom
            margins: 16
        }
        text: root.name
        textFormat: Text.PlainText
        font: Theme.font.title
        color: Theme.primary
        elide: Text.ElideRight
        maximumLineCount: 2
        wrapMode: Text.Wrap
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            if (typeof root.action === "function")
                root.action();
        }
    }
}
