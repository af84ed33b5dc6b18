import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Accounts

// The sheet that changes a drive: its name in the file manager and its settings. It loads the
// settings when it appears and emits done() when it should close: on "Cancel", or once "Save"
// has written what changed. While it saves it says so; a save that may not have been made stays
// open with a note above the buttons.
Item {
    id: root

    // The app's model, and the domain identifier of the drive to edit.
    property QtObject model
    property string domainIdentifier

    signal done

    implicitWidth: 640
    implicitHeight: 580

    EditDriveViewModel {
        id: sheet

        model: root.model
        domainIdentifier: root.domainIdentifier
        onDone: root.done()
        onLoadingChanged: {
            if (!loading && !gone)
                nameField.forceActiveFocus();
        }
    }

    Component.onCompleted: sheet.load()

    // Tab through the form keeps the field it reaches in view.
    FocusInView {
        flickable: scroll.contentItem
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            objectName: "header"
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 3

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: sheet.title
                textFormat: Text.PlainText
                font: Theme.font.display
                color: Theme.primary
                elide: Text.ElideRight
            }

            Text {
                objectName: "backend"
                Layout.fillWidth: true
                text: sheet.backend
                textFormat: Text.PlainText
                font: Theme.font.mono
                color: Theme.secondary
                elide: Text.ElideRight
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        Item {
            objectName: "loading"
            visible: sheet.loading
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                running: sheet.loading
            }
        }

        Item {
            objectName: "gone"
            visible: sheet.gone
            Layout.fillWidth: true
            Layout.fillHeight: true

            Text {
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 44)
                text: sheet.goneText
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        ScrollView {
            id: scroll

            objectName: "form"
            visible: !sheet.loading && !sheet.gone
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical: PaneScrollBar {
                view: scroll
            }

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 22

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 22
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    spacing: 4

                    Text {
                        Layout.fillWidth: true
                        text: sheet.nameLabel
                        textFormat: Text.PlainText
                        font.family: Theme.font.body.family
                        font.pixelSize: Theme.font.body.pixelSize
                        font.weight: Font.Medium
                        color: Theme.primary
                    }

                    TextField {
                        id: nameField

                        objectName: "name"
                        Layout.fillWidth: true
                        text: sheet.name
                        font: Theme.font.body
                        onTextEdited: sheet.name = text
                        onAccepted: sheet.save()
                    }

                    Text {
                        objectName: "renameWarning"
                        visible: sheet.showsRenameWarning
                        Layout.fillWidth: true
                        text: sheet.renameWarning
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.warn
                        wrapMode: Text.Wrap
                    }
                }

                Rectangle {
                    visible: sheet.hasOptions
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    implicitHeight: 1
                    color: Theme.quaternary
                }

                Repeater {
                    model: sheet.hasOptions ? sheet.fields.primaryFields : null

                    OptionField {
                        Layout.fillWidth: true
                        Layout.leftMargin: 22
                        Layout.rightMargin: 22
                        fields: sheet.fields
                    }
                }

                Rectangle {
                    visible: sheet.hasOptions && sheet.fields.secondaryCount > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    implicitHeight: 1
                    color: Theme.quaternary
                }

                MoreOptionsToggle {
                    objectName: "moreOptions"
                    visible: sheet.hasOptions && sheet.fields.secondaryCount > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    expanded: sheet.fields.expanded
                    count: sheet.fields.secondaryCount
                    title: sheet.fields.moreOptionsTitle
                    onClicked: sheet.fields.expanded = !sheet.fields.expanded
                }

                SecondaryOptions {
                    objectName: "secondaryOptions"
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    fields: sheet.fields
                    shown: sheet.hasOptions && sheet.fields.expanded
                }

                Item {
                    implicitHeight: 0
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        Text {
            objectName: "note"
            visible: sheet.note !== ""
            Layout.fillWidth: true
            Layout.margins: 14
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            text: sheet.note
            textFormat: Text.PlainText
            font: Theme.font.body
            color: Theme.warn
            wrapMode: Text.Wrap
        }

        Rectangle {
            objectName: "footer"
            Layout.fillWidth: true
            implicitHeight: footer.implicitHeight + 28
            color: Theme.material

            RowLayout {
                id: footer

                anchors {
                    fill: parent
                    margins: 14
                }
                spacing: 8

                Spinner {
                    visible: sheet.saving
                    running: sheet.saving
                }

                Text {
                    objectName: "saving"
                    visible: sheet.saving
                    text: sheet.savingText
                    textFormat: Text.PlainText
                    font: Theme.font.body
                    color: Theme.secondary
                }

                Item {
                    Layout.fillWidth: true
                }

                ActionButton {
                    objectName: "cancel"
                    text: sheet.cancelTitle
                    onClicked: sheet.cancel()
                }

                ActionButton {
                    objectName: "save"
                    prominent: true
                    enabled: sheet.canSave
                    text: sheet.saveTitle
                    onClicked: sheet.save()
                }
            }
        }
    }
}
