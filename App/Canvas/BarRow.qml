import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Zephrilon.Design

// One row of the command bar: a symbol, a title and an optional subtitle (cut at its head), and
// for a file the small move and link buttons. The whole row takes clicks; the selected one is
// tinted.
T.Button {
    id: root

    property string symbol
    property string title
    property string subtitle
    property bool movable: false
    property bool shareable: false
    property string moveHelp
    property string shareHelp
    // The row Return runs.
    property bool selected: false

    signal move()
    signal share()

    implicitWidth: 560
    implicitHeight: content.implicitHeight + 12
    hoverEnabled: true

    background: Rectangle {
        objectName: "rowBackground"
        color: root.selected ? Theme.withOpacity(Theme.accent, 0.16)
                             : root.hovered ? Theme.withOpacity(Theme.accent, 0.08) : "transparent"
    }

    contentItem: Item {}

    FocusRing {
        spread: -2
        cornerRadius: 4
    }

    RowLayout {
        id: content

        anchors {
            left: parent.left
            right: parent.right
            verticalCenter: parent.verticalCenter
            leftMargin: 14
            rightMargin: 14
        }
        spacing: 8

        Item {
            Layout.preferredWidth: 18
            implicitHeight: icon.height

            SymbolImage {
                id: icon

                anchors.centerIn: parent
                name: root.symbol
                color: Theme.accent
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1

            Text {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.primary
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Text {
                objectName: "rowSubtitle"
                visible: root.subtitle !== ""
                Layout.fillWidth: true
                text: root.subtitle
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
                elide: Text.ElideLeft
                maximumLineCount: 1
            }
        }

        T.Button {
            objectName: "moveButton"
            visible: root.movable
            implicitWidth: 20
            implicitHeight: 20
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: root.moveHelp
            onClicked: root.move()

            contentItem: Item {
                SymbolImage {
                    anchors.centerIn: parent
                    name: "arrow.left.arrow.right"
                    color: Theme.secondary
                    pointSize: 11
                }
            }

            FocusRing {
                spread: 1
                cornerRadius: 4
            }
        }

        T.Button {
            objectName: "shareButton"
            visible: root.shareable
            implicitWidth: 20
            implicitHeight: 20
            hoverEnabled: true
            ToolTip.visible: hovered
            ToolTip.text: root.shareHelp
            onClicked: root.share()

            contentItem: Item {
                SymbolImage {
                    anchors.centerIn: parent
                    name: "link"
                    color: Theme.secondary
                    pointSize: 11
                }
            }

            FocusRing {
                spread: 1
                cornerRadius: 4
            }
        }
    }
}
