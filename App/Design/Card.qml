import QtQuick
import QtQuick.Layouts
import Zephrilon.Design

// A titled group: the title in small capitals above a card surface that holds the content in a
// column, inset 14, across the full width.
ColumnLayout {
    id: root

    // Empty for none: then only the surface shows.
    property string title
    default property alias content: body.data

    Layout.fillWidth: true
    spacing: 8

    Text {
        objectName: "title"
        visible: root.title !== ""
        text: root.title.toUpperCase()
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        color: Theme.secondary
    }

    Surface {
        objectName: "surface"
        Layout.fillWidth: true
        implicitWidth: body.implicitWidth + 28
        implicitHeight: body.implicitHeight + 28
        cornerRadius: 10

        ColumnLayout {
            id: body

            anchors {
                fill: parent
                margins: 14
            }
            spacing: 8
        }
    }
}
