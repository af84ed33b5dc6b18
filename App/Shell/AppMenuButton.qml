import QtQuick
import QtQuick.Controls
import Zephrilon.Design
import Zephrilon.Shell

// The app menu's button at the trailing end of the title bar, and its menu.
ToolbarIcon {
    id: root

    required property AppMenu appMenu

    symbol: "line.3.horizontal"
    help: appMenu?.buttonHelp ?? ""
    active: menu.visible
    action: () => menu.popup(root, root.width - menu.width, root.height + 4)

    Menu {
        id: menu

        objectName: "appMenu"

        MenuItem {
            objectName: "aboutItem"
            text: root.appMenu?.aboutTitle ?? ""
            onTriggered: root.appMenu.aboutRequested()
        }

        MenuSeparator {}

        MenuItem {
            objectName: "newWindowItem"
            text: root.appMenu?.newWindowTitle ?? ""
            onTriggered: root.appMenu.newWindowRequested()
        }

        MenuSeparator {}

        MenuItem {
            objectName: "quitItem"
            text: root.appMenu?.quitTitle ?? ""
            onTriggered: root.appMenu.quitRequested()
        }
    }
}
