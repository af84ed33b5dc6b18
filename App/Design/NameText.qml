import QtQuick
import Zephrilon.Design

// A name (a drive's, a file's) on one line, cut at its end where it does not fit. While it is
// cut, the pointer over it shows it whole in a tooltip.
Text {
    id: root

    // Whether the pointer is over the name: over the text itself, unless the view that holds
    // it says otherwise (an item above it that takes the hover, as a tile does).
    property bool pointerOver: hover.hovered

    textFormat: Text.PlainText
    elide: Text.ElideRight
    maximumLineCount: 1

    HoverHandler {
        id: hover
    }

    HelpTip {
        objectName: "wholeName"
        text: root.text
        visible: root.pointerOver && root.truncated
    }
}
