import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Updates

// The privacy screen in one scrolling pane: how the app is connected, what it keeps here and how
// each item is protected, desktop search, what leaves this computer, counting this
// installation, and what the protection does not cover.
ScrollView {
    id: root

    required property PrivacyViewModel viewModel

    objectName: "scroller"
    contentWidth: availableWidth
    ScrollBar.vertical: PaneScrollBar {
        view: root
    }

    background: PaneBackground {}

    component Caption: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font: Theme.font.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
    }

    component Body: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font: Theme.font.body
        color: Theme.primary
        wrapMode: Text.Wrap
    }

    component SwitchRow: RowLayout {
        id: switchRow

        property alias text: label.text
        property alias checked: toggle.checked
        signal toggled(bool checked)

        Layout.fillWidth: true
        spacing: 8

        Body {
            id: label
        }

        Switch {
            id: toggle

            objectName: switchRow.objectName + "Switch"
            onToggled: switchRow.toggled(checked)

            FocusRing {}
        }
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 22

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 32
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            spacing: 8

            Text {
                objectName: "title"
                text: root.viewModel.title
                textFormat: Text.PlainText
                font: Theme.font.display
                color: Theme.primary
            }

            Body {
                text: root.viewModel.introduction
                color: Theme.secondary
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: 32
            spacing: 22

            Card {
                objectName: "connection"
                title: root.viewModel.connectionTitle

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    SymbolImage {
                        name: "laptopcomputer"
                        color: Theme.accent
                    }

                    Text {
                        text: root.viewModel.thisComputer
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.font.body.pixelSize
                        font.weight: Font.Medium
                        color: Theme.primary
                    }

                    SymbolImage {
                        name: "arrow.left.arrow.right"
                        color: Theme.secondary
                    }

                    SymbolImage {
                        name: "externaldrive.connected.to.line.below"
                        color: Theme.accent
                    }

                    Text {
                        text: root.viewModel.yourStorage
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.font.body.pixelSize
                        font.weight: Font.Medium
                        color: Theme.primary
                    }

                    Item {
                        Layout.fillWidth: true
                    }
                }

                DetailRow {
                    objectName: "endpoint"
                    Layout.fillWidth: true
                    visible: root.viewModel.endpoint !== ""
                    label: root.viewModel.endpointLabel
                    value: root.viewModel.endpoint
                    mono: true
                }

                Caption {
                    objectName: "loopbackNote"
                    visible: root.viewModel.endpoint !== ""
                    text: root.viewModel.loopbackNote
                }
            }

            Card {
                objectName: "stored"
                title: root.viewModel.storedTitle

                Repeater {
                    model: root.viewModel.rows

                    // A positioner, not a layout: its height follows the wrapped detail.
                    Column {
                        id: row

                        required property var modelData
                        required property int index

                        objectName: "row" + index
                        Layout.fillWidth: true
                        spacing: 3

                        RowLayout {
                            width: row.width

                            // Wraps, when a long warning leaves it too little room.
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.title
                                textFormat: Text.PlainText
                                font.pixelSize: Theme.font.body.pixelSize
                                font.weight: Font.Medium
                                color: Theme.primary
                                wrapMode: Text.Wrap
                            }

                            StatusPill {
                                objectName: "pill" + row.index
                                health: row.modelData.health
                            }

                            Text {
                                objectName: "show" + row.index
                                visible: row.modelData.canReveal
                                text: root.viewModel.revealTitle
                                textFormat: Text.PlainText
                                font: Theme.font.caption
                                color: Theme.accent
                                activeFocusOnTab: true
                                Keys.onPressed: event => showRing.press(event)

                                FocusRing {
                                    id: showRing

                                    cornerRadius: 3
                                    action: () => root.viewModel.reveal(row.index)
                                }

                                TapHandler {
                                    onTapped: root.viewModel.reveal(row.index)
                                }

                                HoverHandler {
                                    cursorShape: Qt.PointingHandCursor
                                }
                            }
                        }

                        Text {
                            width: row.width
                            text: row.modelData.detail
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }

                        TextMetrics {
                            id: pathMetrics

                            font: Theme.font.mono
                            text: row.modelData.path
                            elide: Text.ElideMiddle
                            elideWidth: row.width
                        }

                        // Selectable, on one line, shortened in the middle when it does not fit.
                        TextEdit {
                            objectName: "path" + row.index
                            width: row.width
                            text: pathMetrics.elidedText
                            textFormat: TextEdit.PlainText
                            font: Theme.font.mono
                            color: Theme.tertiary
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.NoWrap
                        }

                        // The divider, 8 below the row and 8 above the next.
                        Item {
                            objectName: "divider" + row.index
                            visible: row.modelData.divider
                            width: row.width
                            height: 11

                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width
                                height: 1
                                color: Theme.withOpacity(Theme.primary, 0.12)
                            }
                        }
                    }
                }
            }

            Card {
                objectName: "search"
                title: root.viewModel.searchTitle

                SwitchRow {
                    objectName: "search"
                    text: root.viewModel.searchLabel
                    checked: root.viewModel.searchEnabled
                    onToggled: checked => root.viewModel.searchEnabled = checked
                }

                Caption {
                    objectName: "searchCaption"
                    text: root.viewModel.searchCaption
                }

                Caption {
                    text: root.viewModel.searchLocalNote
                    color: Theme.tertiary
                }

                Caption {
                    objectName: "searchNotice"
                    visible: root.viewModel.searchNotice !== ""
                    text: root.viewModel.searchNotice
                    color: Theme.accent
                }
            }

            Card {
                objectName: "leaves"
                title: root.viewModel.leavesTitle

                Body {
                    objectName: "leavesText"
                    text: root.viewModel.leaves
                }

                Caption {
                    objectName: "identifierNote"
                    visible: root.viewModel.hasCheckIn
                    text: root.viewModel.leavesIdentifierNote
                }

                Caption {
                    objectName: "limitNote"
                    visible: root.viewModel.hasCheckIn
                    text: root.viewModel.leavesLimitNote
                    color: Theme.tertiary
                }
            }

            Card {
                objectName: "counting"
                title: root.viewModel.countingTitle

                SwitchRow {
                    objectName: "counting"
                    text: root.viewModel.countingLabel
                    checked: root.viewModel.counted
                    onToggled: checked => root.viewModel.counted = checked
                }

                Caption {
                    objectName: "countingCaption"
                    text: root.viewModel.countingCaption
                }
            }

            Card {
                objectName: "limits"
                title: root.viewModel.limitsTitle

                Body {
                    text: root.viewModel.limits
                }

                Body {
                    text: root.viewModel.limitsCaveat
                    color: Theme.secondary
                }
            }
        }
    }
}
