import QtQuick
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
    minimumWidth: width
    maximumWidth: width
    x: transientParent ? transientParent.x + Math.round((transientParent.width - width) / 2) : 0
    y: transientParent ? transientParent.y + Math.round((transientParent.height - height) / 3) : 0

    // As tall as its content, and no taller: the limits move in the order that never clamps the
    // new height to an old one.
    function fit() {
        const fitting = Math.ceil(body.height) + 44;
        if (fitting > maximumHeight) {
            maximumHeight = fitting;
            height = fitting;
            minimumHeight = fitting;
        } else {
            minimumHeight = fitting;
            height = fitting;
            maximumHeight = fitting;
        }
    }

    onClosing: dismissed()
    Component.onCompleted: fit()
    // It takes the keyboard as it shows, so Return and Escape reach it whichever window of the
    // app had the keyboard before.
    onVisibleChanged: {
        if (visible)
            requestActivate();
    }

    PaneBackground {
        anchors.fill: parent
    }

    // Placed by hand rather than by layouts, so every height, the wrapped text's included, is
    // known as soon as the width is: the window has its size before it first shows.
    Item {
        id: body

        x: 22
        y: 22
        width: root.width - 44
        height: Math.max(symbol.height, button.y + button.height)
        onHeightChanged: root.fit()

        SymbolImage {
            id: symbol

            objectName: "alertSymbol"
            name: "exclamationmark.triangle.fill"
            color: Theme.warn
            pointSize: 26
        }

        Text {
            id: heading

            objectName: "alertHeading"
            x: symbol.width + 16
            width: body.width - x
            text: root.heading
            textFormat: Text.PlainText
            font: Theme.font.title
            color: Theme.primary
            wrapMode: Text.Wrap
        }

        TextEdit {
            id: message

            objectName: "alertMessage"
            x: heading.x
            y: heading.height + 6
            width: heading.width
            text: root.message
            textFormat: TextEdit.PlainText
            font: Theme.font.body
            color: Theme.primary
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
        }

        ActionButton {
            id: button

            objectName: "alertButton"
            x: body.width - width
            y: message.y + message.height + 16
            width: Math.max(72, implicitWidth)
            prominent: true
            text: root.buttonText
            onClicked: root.close()
        }
    }

    Shortcut {
        sequences: ["Return", "Enter", "Escape"]
        onActivated: root.close()
    }
}
