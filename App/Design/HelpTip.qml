import QtQuick
import QtQuick.Controls
import Zephrilon.Design

// A tooltip that shows its text as it stands: never as markup, whatever it holds.
ToolTip {
    id: root

    delay: 800
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font: Theme.font.caption
        color: root.palette.toolTipText
        wrapMode: Text.Wrap
    }
}
