import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephrilon.Design

// A text field under its label, with a line of help below it when there is one. What the user
// types comes back through edited(); Return gives accepted().
ColumnLayout {
    id: root

    property string label
    property string text
    // Empty for none.
    property string help

    signal edited(string text)
    signal accepted

    spacing: 3

    Text {
        objectName: "label"
        Layout.fillWidth: true
        text: root.label
        textFormat: Text.PlainText
        font: Theme.font.caption
        color: Theme.secondary
    }

    TextField {
        objectName: "field"
        Layout.fillWidth: true
        text: root.text
        font: Theme.font.body
        onTextEdited: root.edited(text)
        onAccepted: root.accepted()
    }

    Text {
        objectName: "help"
        visible: root.help !== ""
        Layout.fillWidth: true
        text: root.help
        textFormat: Text.PlainText
        font.pixelSize: 10
        color: Theme.tertiary
        wrapMode: Text.Wrap
    }
}
