import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Zephrilon.Design

// The alert of a main window: a heading, the message and one button, in a window-modal dialog
// over whichever window of the main window is on top. Its button, Return, Escape and the window
// manager's close all end in dismissed().
Window {
    id: root

    property string heading
    property string message
    property string buttonText

    signal dismissed()

    title: transientParent ? transientParent.title : ""
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
    modality: Qt.WindowModal
    color: Theme.windowBackground
    width: 420
    height: body.implicitHeight + 44
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    x: transientParent ? transientParent.x + Math.round((transientParent.width - width) / 2) : 0
    y: transientParent ? transientParent.y + Math.round((transientParent.height - height) / 3) : 0

    onClosing: dismissed()

    PaneBackground {
        anchors.fill: parent
    }

    // Laid out at the window's width from the start, so the window takes the height it needs
    // before it first shows.
    RowLayout {
        id: body

        x: 22
        y: 22
        width: root.width - 44
        spacing: 16

        SymbolImage {
            objectName: "alertSymbol"
            Layout.alignment: Qt.AlignTop
            name: "exclamationmark.triangle.fill"
            color: Theme.warn
            pointSize: 26
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                objectName: "alertHeading"
                Layout.fillWidth: true
                text: root.heading
                textFormat: Text.PlainText
                font: Theme.font.title
                color: Theme.primary
                wrapMode: Text.Wrap
            }

            TextEdit {
                objectName: "alertMessage"
                Layout.fillWidth: true
                text: root.message
                textFormat: TextEdit.PlainText
                font: Theme.font.body
                color: Theme.primary
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
            }

            ActionButton {
                objectName: "alertButton"
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 10
                Layout.minimumWidth: 72
                prominent: true
                text: root.buttonText
                onClicked: root.close()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter", "Escape"]
        onActivated: root.close()
    }
}
