import QtQuick
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Shell

// The tray's panel, 300 wide: the name with a one-line summary and the beta badge, one row per
// drive (a click shows the drive in the file manager), then the quick actions. The re-add
// confirmation comes up over it.
Item {
    id: root

    required property MenuBarViewModel viewModel

    implicitWidth: 300
    implicitHeight: Math.max(list.implicitHeight, confirmation.visible
                                                  ? confirmationCard.implicitHeight + 28 : 0)

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: list

        anchors {
            left: parent.left
            right: parent.right
            top: parent.top
        }
        spacing: 0

        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1

                Text {
                    objectName: "title"
                    text: root.viewModel.title
                    textFormat: Text.PlainText
                    font: Theme.font.title
                    color: Theme.primary
                }

                Text {
                    objectName: "summary"
                    Layout.fillWidth: true
                    text: root.viewModel.summary
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: Theme.secondary
                    elide: Text.ElideRight
                }
            }

            BetaBadge {
                objectName: "betaBadge"
            }
        }

        Text {
            objectName: "notice"
            visible: root.viewModel.notice !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 14
            Layout.bottomMargin: 10
            text: root.viewModel.notice
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.warn
            wrapMode: Text.Wrap
        }

        Divider {}

        Text {
            objectName: "empty"
            visible: root.viewModel.rows.length === 0
            Layout.margins: 14
            text: root.viewModel.emptyText
            textFormat: Text.PlainText
            font: Theme.font.body
            color: Theme.secondary
        }

        ColumnLayout {
            objectName: "drives"
            visible: root.viewModel.rows.length > 0
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 0

            Repeater {
                model: root.viewModel.rows

                PanelRow {
                    required property var modelData
                    required property int index

                    objectName: "drive-" + index
                    Layout.fillWidth: true
                    symbol: modelData.symbol
                    symbolColor: modelData.tint
                    title: modelData.name
                    status: modelData.status
                    onClicked: root.viewModel.reveal(modelData.domainIdentifier)
                }
            }
        }

        Divider {}

        ColumnLayout {
            objectName: "actions"
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 0

            Repeater {
                model: root.viewModel.actions

                PanelRow {
                    required property var modelData

                    objectName: "action-" + modelData.id
                    Layout.fillWidth: true
                    symbol: modelData.symbol
                    title: modelData.title
                    onClicked: root.viewModel.trigger(modelData.id)
                }
            }
        }
    }

    // The re-add confirmation, over the dimmed panel.
    Item {
        id: confirmation

        objectName: "confirmation"
        anchors.fill: parent
        visible: root.viewModel.confirmingRepair

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.18)

            // Clicks on the dimming go no further.
            MouseArea {
                anchors.fill: parent
            }
        }

        Surface {
            id: confirmationCard

            anchors {
                left: parent.left
                right: parent.right
                verticalCenter: parent.verticalCenter
                margins: 14
            }
            implicitHeight: confirmationColumn.implicitHeight + 28
            height: implicitHeight
            elevated: true

            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Theme.windowBackground
                z: -1
            }

            ColumnLayout {
                id: confirmationColumn

                anchors {
                    left: parent.left
                    right: parent.right
                    top: parent.top
                    margins: 14
                }
                spacing: 8

                Text {
                    objectName: "confirmationTitle"
                    Layout.fillWidth: true
                    text: root.viewModel.repairTitle
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.font.body.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.primary
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "confirmationMessage"
                    Layout.fillWidth: true
                    text: root.viewModel.repairMessage
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 8

                    Item {
                        Layout.fillWidth: true
                    }

                    ActionButton {
                        objectName: "cancelRepair"
                        text: root.viewModel.repairCancel
                        onClicked: root.viewModel.cancelRepair()
                    }

                    ActionButton {
                        objectName: "confirmRepair"
                        prominent: true
                        text: root.viewModel.repairConfirm
                        onClicked: root.viewModel.confirmRepair()
                    }
                }
            }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.withOpacity(Theme.primary, 0.1)
    }
}
