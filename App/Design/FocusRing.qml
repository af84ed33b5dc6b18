import QtQuick
import Zephrilon.Design

// The keyboard focus of a control: a ring in the accent colour around it, shown while the focus
// came from the keyboard (Tab, Backtab, a shortcut), as the platform's styles show it. Placed in
// the control, it follows the control's size; `spread` is how far it stands outside the
// control's edge (negative: inside, where the control is clipped).
//
// A plain item that takes the focus (activeFocusOnTab) is pressed from the keyboard through its
// ring: `Keys.onPressed: event => ring.press(event)` runs `action` on Space or Return.
Rectangle {
    id: root

    // The control whose focus it shows.
    property Item control: parent
    // The ring's colour: the accent, unless the control beside it draws in a colour near it
    // (Theme.focusBeside).
    property color ringColor: Theme.accent
    property real spread: 3
    property real cornerRadius: 6
    // A function without arguments, run when press() is given Space or Return.
    property var action: null
    // Controls tell focus from the keyboard apart (visualFocus); a plain item that takes the
    // focus gets it only from the keyboard.
    readonly property bool shown: !!control
                                  && (control.visualFocus !== undefined ? control.visualFocus
                                                                        : control.activeFocus)

    objectName: "focusRing"
    x: -spread
    y: -spread
    width: control ? control.width + 2 * spread : 0
    height: control ? control.height + 2 * spread : 0
    z: 100
    visible: shown
    radius: cornerRadius + Math.max(0, spread)
    antialiasing: true
    color: "transparent"
    border.width: 2
    border.color: ringColor

    function press(event) {
        if ([Qt.Key_Space, Qt.Key_Return, Qt.Key_Enter].includes(event.key)
                && typeof action === "function") {
            event.accepted = true;
            action();
        }
    }
}
