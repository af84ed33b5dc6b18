import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Zephrilon.Design
import Zephrilon.Shell

// The About window, one for the app, 380 by 400 and not resizable: the name, what it is and the
// version with the beta badge.
Window {
    id: root

    required property AppMenu appMenu

    title: appMenu.aboutTitle
    width: 380
    height: 400
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.windowBackground

    PaneBackground {
        anchors.fill: parent
    }

    // Slot: the About view.
    ColumnLayout {
        objectName: "about"
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 4

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.appMenu.productName
            textFormat: Text.PlainText
            font: Theme.font.display
            color: Theme.primary
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.appMenu.tagline
            textFormat: Text.PlainText
            font: Theme.font.body
            color: Theme.secondary
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            spacing: 6

            Text {
                objectName: "version"
                text: root.appMenu.versionLine
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.tertiary
            }

            BetaBadge {}
        }
    }
}
