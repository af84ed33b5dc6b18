import QtQuick
import QtQuick.Window
import Zephrilon.Design
import Zephrilon.Shell
import Zephrilon.Updates

// The About window, one for the app, 380 by 400 (taller only when its fonts need it) and not
// resizable, with the legal notices as its sheet. Escape closes it.
Window {
    id: root

    required property AboutViewModel viewModel

    title: viewModel.windowTitle
    width: about.implicitWidth
    height: about.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.windowBackground

    AboutView {
        id: about

        objectName: "about"
        anchors.fill: parent
        viewModel: root.viewModel
    }

    Shortcut {
        sequence: "Escape"
        onActivated: root.close()
    }

    SheetSlot {
        objectName: "noticesSheet"
        title: root.viewModel.noticesTitle
        presented: root.viewModel.showingNotices
        onDismissed: root.viewModel.showingNotices = false
        sheet: Component {
            LegalNoticesSheet {
                viewModel: root.viewModel
            }
        }
    }
}
