import QtQuick
import QtQuick.Templates as T
import Zephrilon.Design

// The look of every action, button or link alike: a bordered button, filled with the accent
// colour when `prominent` (the primary action of its group), ringed in the accent colour while
// the keyboard focus is on it. Given a `url` it is a link, and a click opens the address.
T.Button {
    id: root

    property bool prominent: false
    property url url

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    topPadding: 4
    bottomPadding: 4
    font: Theme.font.body
    opacity: enabled ? 1 : 0.5
    onClicked: {
        if (url.toString() !== "")
            Qt.openUrlExternally(url);
    }

    contentItem: Text {
        objectName: "label"
        text: root.text
        textFormat: Text.PlainText
        font: root.font
        color: root.prominent ? "white" : Theme.primary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        objectName: "background"
        implicitWidth: 60
        implicitHeight: 24
        radius: 6
        antialiasing: true
        color: root.prominent ? (root.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent)
                              : Theme.withOpacity(Theme.primary, root.down ? 0.14 : 0.06)
        border.width: root.prominent ? 0 : 1
        border.color: Theme.withOpacity(Theme.primary, 0.12)
    }

    FocusRing {}
}
