import QtQuick
import QtQuick.Window
import Zephrilon.Design
import Zephrilon.Shell

// A main window: the canvas, under the desktop's own window decorations.
Window {
    id: root

    required property CanvasViewModel viewModel
    required property AppMenu appMenu

    title: "Zephrilon"
    width: 1040
    height: 660
    minimumWidth: 860
    minimumHeight: 560
    color: Theme.windowBackground

    CanvasView {
        objectName: "canvas"
        anchors.fill: parent
        viewModel: root.viewModel
        appMenu: root.appMenu
    }
}
