import QtQuick
import QtQuick.Window
import Zephrilon.Shell

// Where a main window presents one sheet: while `presented` (the sheet's flag) it makes the
// sheet's window afresh, so a sheet presented again starts anew, and drops it when the flag goes
// down. A flag raised while the slot has no sheet yet goes down again.
Loader {
    id: root

    property bool presented: false
    // The sheet's content; null while the slot has none.
    property Component sheet: null
    property bool closable: true
    // The sheet window's title; the title of the window it goes over when empty.
    property string title
    // The sheet's window while it shows, else null.
    readonly property Window window: item
    // When the window last appeared, to find the topmost of several.
    property real shownAt: 0

    signal dismissed()

    active: presented && sheet !== null
    onLoaded: shownAt = Date.now()
    onPresentedChanged: {
        if (presented && sheet === null)
            Qt.callLater(root.dismissed);
    }

    sourceComponent: SheetWindow {
        transientParent: root.Window.window
        sheet: root.sheet
        closable: root.closable
        ownTitle: root.title
        visible: true
        onDismissed: root.dismissed()
    }
}
