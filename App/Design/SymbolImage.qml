import QtQuick
import Zephrilon.Design

// A symbol in one colour, sized as it would stand in text of `pointSize`.
Image {
    id: root

    property string name
    property color color: Theme.primary
    property real pointSize: 13

    // A symbol is about a fifth larger than the text size it stands beside.
    readonly property int side: Math.round(pointSize * 1.2)

    width: side
    height: side
    sourceSize: Qt.size(side, side)
    fillMode: Image.PreserveAspectFit
    source: name === "" ? "" : "image://symbol/" + name + "/" + color.toString().substring(1)
}
