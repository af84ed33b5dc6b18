import QtQuick
import QtQuick.Controls

// The vertical scroll bar of a pane: shown while what the pane holds is taller than the pane by
// more than `slack`, and not at all otherwise. A few pixels too many (no more than the padding
// at the pane's foot) draw no bar; they still scroll.
//
// On a Flickable (a list, a grid) the flickable places the bar. A ScrollView leaves that to its
// bar: give it as `view`, and the bar stands at its trailing edge and measures its overflow.
ScrollBar {
    id: bar

    property ScrollView view: null
    // How much taller the content is than the pane.
    property real overflow: view ? view.contentHeight - view.availableHeight : 0
    property real slack: 22

    policy: overflow > slack ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    Binding on parent {
        when: bar.view !== null
        value: bar.view
    }
    Binding on x {
        when: bar.view !== null
        value: !bar.view ? 0 : bar.view.mirrored ? 0 : bar.view.width - bar.width
    }
    Binding on y {
        when: bar.view !== null
        value: bar.view ? bar.view.topPadding : 0
    }
    Binding on height {
        when: bar.view !== null
        value: bar.view ? bar.view.availableHeight : 0
    }
}
