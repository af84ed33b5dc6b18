import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Zephrilon.Design
import Zephrilon.Canvas

// The command bar: one field that searches every drive's catalogued names and filters the
// commands, on an opaque panel that reads the same over any canvas. Made afresh each time it
// shows, so it starts empty. Up and Down move the selection, Return runs it, Escape closes the
// bar. `bar` says what to do: closeRequested() and the command signals.
Item {
    id: root

    // The app's model.
    property QtObject model
    readonly property CommandBarViewModel bar: bar

    implicitWidth: 560
    implicitHeight: panel.height

    CommandBarViewModel {
        id: bar

        model: root.model
    }

    Component.onCompleted: field.forceActiveFocus()

    Item {
        id: panel

        objectName: "panel"
        width: 560
        height: column.implicitHeight

        SoftShadow {
            cornerRadius: 16
            blurRadius: 30
            offsetY: 12
            color: Theme.withOpacity("black", 0.3)
        }

        Rectangle {
            objectName: "panelBackground"
            anchors.fill: parent
            radius: 16
            color: Theme.panel
            border.width: 1
            border.color: Theme.withOpacity(Theme.primary, 0.1)
        }

        ColumnLayout {
            id: column

            width: parent.width
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: 14
                spacing: 8

                SymbolImage {
                    name: "magnifyingglass"
                    color: Theme.secondary
                }

                TextField {
                    id: field

                    objectName: "queryField"
                    Layout.fillWidth: true
                    placeholderText: bar.placeholder
                    text: bar.query
                    font.pixelSize: 16
                    background: null
                    leftPadding: 0
                    onTextEdited: bar.query = text
                    onAccepted: bar.runSelection()
                    Keys.onUpPressed: bar.moveSelection(-1)
                    Keys.onDownPressed: bar.moveSelection(1)
                }

                AbstractButton {
                    objectName: "escapeButton"
                    implicitWidth: 20
                    implicitHeight: 20
                    onClicked: bar.dismiss()

                    contentItem: Item {
                        SymbolImage {
                            anchors.centerIn: parent
                            name: "escape"
                            color: Theme.tertiary
                        }
                    }
                }
            }

            Rectangle {
                objectName: "divider"
                visible: results.visible
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.quaternary
            }

            ScrollView {
                id: results

                objectName: "results"
                visible: fileRepeater.count > 0 || actionRepeater.count > 0
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(320, list.implicitHeight)
                contentWidth: availableWidth

                ColumnLayout {
                    id: list

                    width: results.availableWidth
                    spacing: 0

                    SectionLabel {
                        objectName: "filesLabel"
                        visible: fileRepeater.count > 0
                        text: bar.filesLabel
                    }

                    // The rows change in place as answers arrive; only added rows are made.
                    Repeater {
                        id: fileRepeater

                        model: bar.fileRows

                        BarRow {
                            required property int index
                            required property var model

                            objectName: "file" + index
                            Layout.fillWidth: true
                            symbol: model.symbol
                            title: model.title
                            subtitle: model.subtitle
                            movable: model.movable
                            shareable: model.shareable
                            moveHelp: bar.moveHelp
                            shareHelp: bar.shareHelp
                            selected: bar.selection === index
                            onClicked: bar.runFile(index)
                            onMove: bar.move(index)
                            onShare: bar.share(index)
                        }
                    }

                    SectionLabel {
                        objectName: "actionsLabel"
                        visible: actionRepeater.count > 0
                        text: bar.actionsLabel
                    }

                    Repeater {
                        id: actionRepeater

                        model: bar.actionRows

                        BarRow {
                            required property int index
                            required property var model

                            objectName: "action" + index
                            Layout.fillWidth: true
                            symbol: model.symbol
                            title: model.title
                            selected: bar.selection === fileRepeater.count + index
                            onClicked: bar.runAction(index)
                        }
                    }

                    Item {
                        implicitHeight: 8
                    }
                }
            }
        }
    }

    // The selected row stays in view as the selection moves.
    Connections {
        target: bar

        function onSelectionChanged() {
            const files = fileRepeater.count;
            const row = bar.selection < files ? fileRepeater.itemAt(bar.selection)
                                              : actionRepeater.itemAt(bar.selection - files);
            if (!row)
                return;
            const flickable = results.contentItem;
            const top = row.mapToItem(list, 0, 0).y;
            if (top < flickable.contentY)
                flickable.contentY = top;
            else if (top + row.height > flickable.contentY + flickable.height)
                flickable.contentY = top + row.height - flickable.height;
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: bar.dismiss()
    }

    component SectionLabel: Text {
        Layout.fillWidth: true
        leftPadding: 14
        rightPadding: 14
        topPadding: 8
        bottomPadding: 3
        textFormat: Text.PlainText
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 0.7
        font.capitalization: Font.AllUppercase
        color: Theme.tertiary
    }

    // The confirmation of a public link, over the main window.
    Window {
        objectName: "shareDialog"
        transientParent: root.Window.window
        flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
        modality: Qt.WindowModal
        color: Theme.windowBackground
        title: bar.shareTitle
        width: 420
        height: shareBody.implicitHeight + 44
        visible: bar.sharing
        onClosing: bar.cancelShare()

        ColumnLayout {
            id: shareBody

            x: 22
            y: 22
            width: parent.width - 44
            spacing: 12

            Text {
                objectName: "shareTitle"
                Layout.fillWidth: true
                text: bar.shareTitle
                textFormat: Text.PlainText
                font: Theme.font.title
                color: Theme.primary
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "shareMessage"
                Layout.fillWidth: true
                text: bar.shareMessage
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.secondary
                wrapMode: Text.Wrap
            }

            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                ActionButton {
                    objectName: "shareCancel"
                    text: bar.cancelTitle
                    onClicked: bar.cancelShare()
                }

                ActionButton {
                    objectName: "shareConfirm"
                    prominent: true
                    text: bar.shareConfirmTitle
                    onClicked: bar.confirmShare()
                }
            }
        }

        Shortcut {
            sequence: "Escape"
            onActivated: bar.cancelShare()
        }
    }

    // The copy or move sheet of the file being sent; the bar stays open behind it.
    Window {
        objectName: "moveWindow"
        transientParent: root.Window.window
        flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
        modality: Qt.WindowModal
        color: Theme.windowBackground
        title: moveSheet.item ? moveSheet.item.sheet.title : ""
        width: 420
        height: moveSheet.item ? moveSheet.item.implicitHeight : 340
        visible: bar.moving
        onClosing: bar.closeMoveSheet()

        Loader {
            id: moveSheet

            anchors.fill: parent
            active: bar.moving
            sourceComponent: MoveToDriveSheet {
                objectName: "moveSheet"
                sheet: bar.moveSheet
            }
        }

        Shortcut {
            sequence: "Escape"
            onActivated: bar.closeMoveSheet()
        }
    }
}
