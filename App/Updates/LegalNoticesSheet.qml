import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Updates

// The legal notices over the About window, 560 by 460: the components the app includes and
// their licences, in a scrolling, selectable text. "Done" (or Return) emits done().
Item {
    id: root

    required property AboutViewModel viewModel

    signal done()

    implicitWidth: 560
    implicitHeight: 460
    focus: true
    Keys.onReturnPressed: root.done()
    Keys.onEnterPressed: root.done()

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            objectName: "title"
            Layout.fillWidth: true
            Layout.margins: 22
            text: root.viewModel.noticesTitle
            textFormat: Text.PlainText
            font: Theme.font.title
            color: Theme.primary
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withOpacity(Theme.primary, 0.12)
        }

        ScrollView {
            id: scroller

            objectName: "scroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Its height is what the sheet leaves, never the text's.
            Layout.preferredHeight: 0
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            contentWidth: availableWidth

            TextEdit {
                objectName: "notices"
                width: scroller.availableWidth
                leftPadding: 22
                rightPadding: 22
                topPadding: 22
                bottomPadding: 22
                text: root.viewModel.notices
                textFormat: TextEdit.PlainText
                font: Theme.font.mono
                color: Theme.primary
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                wrapMode: TextEdit.NoWrap
                // Return still closes the sheet while the text has the focus.
                Keys.forwardTo: [root]
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withOpacity(Theme.primary, 0.12)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14

            Item {
                Layout.fillWidth: true
            }

            ActionButton {
                objectName: "done"
                text: root.viewModel.doneTitle
                prominent: true
                onClicked: root.done()
            }
        }
    }
}
