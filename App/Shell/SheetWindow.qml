import QtQuick
import QtQuick.Window
import Zephrilon.Design

// The window of a sheet: window-modal over its main window, the sheet's own size (a sheet may
// be taller than the main window), centred over it a little below its top. The sheet is an
// Item that emits done() when it is finished. Its button, Escape and the window manager's close
// all end in dismissed(), except for a sheet that may not be closed, which refuses them.
Window {
    id: root

    required property Component sheet
    property bool closable: true
    readonly property Item content: loader.item
    // Its own title, when it has one; else that of the window it goes over.
    property string ownTitle

    signal dismissed()

    title: ownTitle !== "" ? ownTitle : (transientParent ? transientParent.title : "")
    // A fixed size: a close button, no minimise or maximise.
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    modality: Qt.WindowModal
    color: Theme.windowBackground
    width: content ? content.implicitWidth : 1
    height: content ? content.implicitHeight : 1
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    x: transientParent ? transientParent.x + Math.round((transientParent.width - width) / 2) : 0
    y: transientParent ? transientParent.y + Math.max(0, Math.min(48, transientParent.height
                                                                      - height)) : 0

    onClosing: close => {
        if (!closable) {
            close.accepted = false;
            return;
        }
        dismissed();
    }

    // The sheet holds the keyboard focus while its window is active, so keys it handles itself
    // (Return for its default button) work before anything in it is clicked.
    Loader {
        id: loader

        anchors.fill: parent
        focus: true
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
