import QtQuick
import QtQuick.Controls

// The vertical scroll bar of a pane: shown while what the pane holds is taller than the pane by
// more than `slack`, and not at all otherwise. A few pixels too many (no more than the padding
// at the pane's foot) draw no bar; they still scroll.
ScrollBar {
    // How much taller the content is than the pane.
    property real overflow: 0
    property real slack: 22

    policy: overflow > slack ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
}
