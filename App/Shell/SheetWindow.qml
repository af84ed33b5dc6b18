import QtQuick
import QtQuick.Window
import Zephrilon.Design

// A sheet of a main window, in a window-modal child window of the sheet's own size (a sheet may
// be taller than its main window). The sheet is an Item that emits done() when it is finished;
// it is made afresh each time it is presented. Its button, Escape and the window manager's
// close all end in dismissed(), except for a sheet that may not be closed, which refuses them.
Window {
    id: root

    // The sheet is due: its flag.
    property bool presented: false
    // The sheet's content; null while the window has none to show.
    property Component sheet: null
    property bool closable: true
    readonly property Item content: loader.item
    // When it last appeared, to find the topmost of several.
    property real shownAt: 0

    signal dismissed()

    // Centred over the main window, a little below its top.
    readonly property var owner: transientParent

    title: owner ? owner.title : ""
    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: Theme.windowBackground
    visible: presented && loader.status === Loader.Ready
    width: content ? content.implicitWidth : 1
    height: content ? content.implicitHeight : 1
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    x: owner ? owner.x + Math.round((owner.width - width) / 2) : 0
    y: owner ? owner.y + Math.max(0, Math.min(48, owner.height - height)) : 0

    onVisibleChanged: {
        if (visible)
            shownAt = Date.now();
    }
    // A flag raised with no sheet to show goes down again, once the raise has been told.
    onPresentedChanged: {
        if (presented && sheet === null)
            Qt.callLater(root.dismissed);
    }
    onClosing: close => {
        if (!closable) {
            close.accepted = false;
            return;
        }
        dismissed();
    }

    Loader {
        id: loader

        anchors.fill: parent
        active: root.presented && root.sheet !== null
        sourceComponent: root.sheet
    }

    Connections {
        target: root.content
        ignoreUnknownSignals: true

        function onDone() {
            root.close();
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: root.close()
    }
}
