import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Canvas

// The copy or move sheet of one file: where to, which folder, copy or move. `sheet` decides;
// this only lays it out.
Item {
    id: root

    required property MoveToDriveViewModel sheet

    implicitWidth: 420
    // At least 340; the desktop's controls are taller than the layout was drawn for.
    implicitHeight: Math.max(340, body.implicitHeight + 44)

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: body

        anchors.fill: parent
        anchors.margins: 22
        spacing: 22

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Text {
                objectName: "moveTitle"
                text: root.sheet.title
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.primary
            }

            Text {
                objectName: "moveFileName"
                Layout.fillWidth: true
                text: root.sheet.fileName
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Text {
                objectName: "moveSource"
                Layout.fillWidth: true
                text: root.sheet.sourceLine
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.tertiary
                elide: Text.ElideRight
            }
        }

        Text {
            objectName: "nowhere"
            visible: !root.sheet.hasDestinations
            Layout.fillWidth: true
            text: root.sheet.nowhereText
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }

        RowLayout {
            visible: root.sheet.hasDestinations
            Layout.fillWidth: true
            spacing: 8

            Text {
                text: root.sheet.pickerLabel
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.primary
            }

            ComboBox {
                id: picker

                objectName: "destinationPicker"
                Layout.fillWidth: true
                model: root.sheet.destinations
                textRole: "name"
                valueRole: "id"
                currentIndex: root.sheet.destinationIndex
                font: Theme.font.body
                onActivated: index => root.sheet.destinationIndex = index

                delegate: ItemDelegate {
                    required property int index
                    required property var modelData

                    objectName: "destination" + index
                    width: ListView.view ? ListView.view.width : implicitWidth
                    highlighted: picker.highlightedIndex === index
                    contentItem: Text {
                        text: modelData.name
                        textFormat: Text.PlainText
                        font: Theme.font.body
                        color: Theme.primary
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }

        ColumnLayout {
            visible: root.sheet.hasDestinations
            Layout.fillWidth: true
            spacing: 3

            Text {
                text: root.sheet.folderLabel
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
            }

            TextField {
                objectName: "folderField"
                Layout.fillWidth: true
                placeholderText: root.sheet.folderPlaceholder
                text: root.sheet.folder
                font: Theme.font.body
                onTextEdited: root.sheet.folder = text
                onAccepted: root.sheet.confirm()
            }
        }

        RowLayout {
            visible: root.sheet.hasDestinations
            Layout.fillWidth: true
            spacing: 8

            Switch {
                objectName: "moveSwitch"
                leftPadding: 0
                checked: root.sheet.move
                onToggled: root.sheet.move = checked

                FocusRing {}
            }

            Text {
                objectName: "moveLabel"
                Layout.fillWidth: true
                text: root.sheet.moveLabel
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.primary
                elide: Text.ElideRight
            }
        }

        Text {
            objectName: "moveNote"
            visible: root.sheet.hasDestinations
            Layout.fillWidth: true
            text: root.sheet.note
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: Theme.tertiary
            wrapMode: Text.Wrap
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Item {
                Layout.fillWidth: true
            }

            ActionButton {
                objectName: "moveCancel"
                text: root.sheet.cancelTitle
                onClicked: root.sheet.cancel()
            }

            ActionButton {
                objectName: "moveConfirm"
                prominent: true
                enabled: root.sheet.canConfirm
                text: root.sheet.confirmTitle
                onClicked: root.sheet.confirm()
            }
        }
    }

    // Return confirms, wherever the focus is in the sheet.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.sheet.canConfirm
        onActivated: root.sheet.confirm()
    }
}
