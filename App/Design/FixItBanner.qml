import QtQuick
import QtQuick.Layouts
import Zephrilon.Design

// A warning with what to do about it: the title, a detail that wraps to as many lines as it
// needs, and a button only when both `actionTitle` and `action` are given.
Rectangle {
    id: root

    property string title
    property string detail
    // Empty for none.
    property string actionTitle
    // A function without arguments, or null for none.
    property var action: null
    readonly property bool hasAction: actionTitle !== "" && typeof action === "function"

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 28
    radius: 10
    antialiasing: true
    color: Theme.withOpacity(Theme.warn, 0.10)
    border.width: 1
    border.color: Theme.withOpacity(Theme.warn, 0.25)

    RowLayout {
        id: row

        anchors {
            fill: parent
            margins: 14
        }
        spacing: 14

        SymbolImage {
            objectName: "symbol"
            Layout.alignment: Qt.AlignTop
            name: "exclamationmark.triangle.fill"
            color: Theme.warn
            pointSize: 15
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                font: Theme.font.title
                color: Theme.primary
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: root.detail
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.secondary
                wrapMode: Text.Wrap
            }

            ActionButton {
                objectName: "action"
                Layout.topMargin: 4
                visible: root.hasAction
                text: root.actionTitle
                onClicked: root.action()
            }
        }
    }
}
