import QtQuick
import QtQuick.Layouts
import Zephrilon.Design

// A label and its value on one baseline: the label in a column 96 wide, the value selectable so
// it can be copied, in the fixed-width font when `mono` is set.
RowLayout {
    id: root

    property string label
    property string value
    property bool mono: false

    spacing: 8

    Text {
        objectName: "label"
        Layout.preferredWidth: 96
        Layout.minimumWidth: 96
        Layout.maximumWidth: 96
        Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
        text: root.label
        textFormat: Text.PlainText
        font: Theme.font.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
    }

    TextEdit {
        objectName: "value"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
        text: root.value
        textFormat: TextEdit.PlainText
        font: root.mono ? Theme.font.mono : Theme.font.body
        color: Theme.primary
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
    }
}
