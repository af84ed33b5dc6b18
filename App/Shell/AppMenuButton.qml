import QtQuick
import QtQuick.Controls
import Zephrilon.Design
import Zephrilon.Shell

// The app menu's button at the trailing end of the title bar, and its menu: a card under the
// button, its right edge on the button's.
ToolbarIcon {
    id: root

    required property AppMenu appMenu

    symbol: "line.3.horizontal"
    // No tooltip over the open menu.
    help: menu.visible ? "" : (appMenu?.buttonHelp ?? "")
    active: menu.visible
    action: () => menu.popup(root, root.width - menu.width, root.height + 4)

    Menu {
        id: menu

        objectName: "appMenu"
        topPadding: 5
        bottomPadding: 5
        onAboutToShow: checkForUpdatesItem.enabled = root.appMenu?.canCheckForUpdates() ?? false

        background: Surface {
            implicitWidth: 200
            cornerRadius: 8
            elevated: true

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Theme.windowBackground
            }
        }

        AppMenuItem {
            objectName: "aboutItem"
            text: root.appMenu?.aboutTitle ?? ""
            onTriggered: root.appMenu.aboutRequested()
        }

        AppMenuItem {
            id: checkForUpdatesItem

            objectName: "checkForUpdatesItem"
            text: root.appMenu?.checkForUpdatesTitle ?? ""
            onTriggered: root.appMenu.checkForUpdates()
        }

        AppMenuSeparator {}

        AppMenuItem {
            objectName: "newWindowItem"
            text: root.appMenu?.newWindowTitle ?? ""
            onTriggered: root.appMenu.newWindowRequested()
        }

        AppMenuSeparator {}

        AppMenuItem {
            objectName: "quitItem"
            text: root.appMenu?.quitTitle ?? ""
            onTriggered: root.appMenu.quitRequested()
        }
    }

    // An item: the title in the body font, on the accent colour while highlighted.
    component AppMenuItem: MenuItem {
        id: item

        implicitHeight: 26
        leftPadding: 12
        rightPadding: 12
        font: Theme.font.body

        contentItem: Text {
            text: item.text
            textFormat: Text.PlainText
            font: item.font
            color: item.highlighted ? "white" : item.enabled ? Theme.primary : Theme.tertiary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        background: Rectangle {
            anchors {
                fill: parent
                leftMargin: 5
                rightMargin: 5
            }
            radius: 5
            color: item.highlighted ? Theme.accent : "transparent"
        }
    }

    component AppMenuSeparator: MenuSeparator {
        topPadding: 4
        bottomPadding: 4
        leftPadding: 12
        rightPadding: 12

        contentItem: Rectangle {
            implicitHeight: 1
            color: Theme.withOpacity(Theme.primary, 0.1)
        }
    }
}
