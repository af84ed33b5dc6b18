import QtQuick
import QtQuick.Window
import Zephrilon.Design
import Zephrilon.Shell

// The tray panel's window: frameless, above other windows, the panel's size. It closes as soon
// as it loses the focus.
Window {
    id: root

    required property MenuBarViewModel viewModel
    readonly property alias panel: panel

    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    title: viewModel.title
    color: Theme.windowBackground
    width: panel.implicitWidth
    height: panel.implicitHeight

    onActiveChanged: {
        if (!active && visible)
            hide();
    }

    MenuBarPanel {
        id: panel

        objectName: "menuBarPanel"
        anchors.fill: parent
        viewModel: root.viewModel
    }

    // A thin outline: the window manager draws no frame around it.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.withOpacity(Theme.primary, 0.18)
    }

    Shortcut {
        sequence: "Escape"
        onActivated: {
            if (root.viewModel.confirmingRepair)
                root.viewModel.cancelRepair();
            else
                root.hide();
        }
    }
}
