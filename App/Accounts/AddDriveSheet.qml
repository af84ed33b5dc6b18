import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Window
import Zephrilon.Design
import Zephrilon.Accounts

// The sheet that connects a new drive: pick a backend, then name it and fill in its options;
// Google Drive has its own set-up, in a window-modal window over the sheet. It emits done() when
// it should close: on "Cancel", or once the drive's add has returned.
Item {
    id: root

    // The app's model.
    property QtObject model

    signal done

    implicitWidth: 640
    implicitHeight: 580

    AddDriveViewModel {
        id: sheet

        model: root.model
        onDone: root.done()
        onSelectedChanged: {
            if (configuring) {
                scroll.contentItem.contentY = 0;
                nameField.forceActiveFocus();
            } else {
                searchField.forceActiveFocus();
            }
        }
    }

    Component.onCompleted: searchField.forceActiveFocus()

    // The folder of a Local Disk drive.
    FolderDialog {
        id: folderChooser

        objectName: "folderChooser"
        parentWindow: root.Window.window
        title: sheet.folderLabel
        onAccepted: sheet.chooseFolder(selectedFolder)
    }

    // The chooser opens in the home folder with nothing chosen: a folder is picked, never
    // taken because it came first. Qt's own chooser marks the first folder of the one it
    // enters; its list (where there is one to find) is cleared of that mark too.
    function openFolderChooser() {
        folderChooser.currentFolder = sheet.chooserFolder;
        folderChooser.open();
        folderChooser.selectedFolder = "";
        unmarkFirstFolder(root.Overlay.overlay);
    }

    function unmarkFirstFolder(item) {
        if (!item)
            return false;
        if (item.objectName === "folderDialogListView") {
            item.currentIndex = -1;
            return true;
        }
        for (let i = 0; i < item.children.length; ++i) {
            if (unmarkFirstFolder(item.children[i]))
                return true;
        }
        return false;
    }

    Window {
        id: driveWizardWindow

        objectName: "driveWizardWindow"
        transientParent: root.Window.window
        modality: Qt.WindowModal
        flags: Qt.Dialog
        title: driveWizard.item ? driveWizard.item.wizard.texts.title : ""
        width: 580
        height: 560
        minimumWidth: 580
        maximumWidth: 580
        minimumHeight: 560
        maximumHeight: 560
        visible: sheet.showingDriveWizard
        // Closed by the window manager or Escape: the same as "Cancel".
        onClosing: {
            if (driveWizard.item)
                driveWizard.item.wizard.cancel();
        }

        Shortcut {
            sequence: "Escape"
            onActivated: driveWizardWindow.close()
        }

        // Made afresh for each showing, so every set-up starts from the beginning.
        Loader {
            id: driveWizard

            anchors.fill: parent
            active: sheet.showingDriveWizard
            sourceComponent: GoogleDriveWizard {
                objectName: "driveWizard"
                model: root.model
                onDone: sheet.showingDriveWizard = false
            }
        }
    }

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
                objectName: "subtitle"
                Layout.fillWidth: true
                text: sheet.subtitle
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.secondary
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        // First step: the backends.
        RowLayout {
            visible: !sheet.configuring
            Layout.fillWidth: true
            Layout.leftMargin: 22
            Layout.rightMargin: 22
            Layout.bottomMargin: 8
            spacing: 8

            SymbolImage {
                name: "magnifyingglass"
                color: Theme.secondary
            }

            TextField {
                id: searchField

                objectName: "search"
                Layout.fillWidth: true
                placeholderText: sheet.searchPlaceholder
                text: sheet.search
                font: Theme.font.body
                background: null
                leftPadding: 0
                onTextEdited: sheet.search = text
                // Return opens the one backend the search leaves.
                onAccepted: {
                    if (sheet.backends.length === 1)
                        sheet.choose(sheet.backends[0].name);
                }
            }
        }

        Rectangle {
            visible: !sheet.configuring
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        ListView {
            id: backendList

            objectName: "backends"
            visible: !sheet.configuring
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sheet.backends
            ScrollBar.vertical: PaneScrollBar {
                overflow: backendList.contentHeight - backendList.height
                slack: 0
            }

            delegate: T.AbstractButton {
                id: row

                required property var modelData

                objectName: "backend-" + modelData.name
                width: ListView.view.width
                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                leftPadding: 22
                rightPadding: 22
                topPadding: 3
                bottomPadding: 3
                hoverEnabled: true
                onClicked: sheet.choose(modelData.name)

                FocusRing {
                    spread: -2
                    cornerRadius: 4
                }

                background: Rectangle {
                    color: row.down ? Theme.withOpacity(Theme.accent, 0.14)
                                    : row.hovered ? Theme.withOpacity(Theme.accent, 0.07)
                                                  : "transparent"
                }

                contentItem: RowLayout {
                    spacing: 14

                    Item {
                        implicitWidth: 22
                        implicitHeight: icon.height

                        SymbolImage {
                            id: icon

                            anchors.centerIn: parent
                            name: row.modelData.symbol
                            color: Theme.accent
                            pointSize: 15
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1

                        Text {
                            objectName: "backendTitle"
                            Layout.fillWidth: true
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            font: Theme.font.body
                            color: Theme.primary
                            elide: Text.ElideRight
                        }

                        Text {
                            objectName: "backendName"
                            Layout.fillWidth: true
                            text: row.modelData.name
                            textFormat: Text.PlainText
                            font: Theme.font.mono
                            color: Theme.secondary
                            elide: Text.ElideRight
                        }
                    }

                    SymbolImage {
                        name: "chevron.right"
                        color: Theme.tertiary
                        pointSize: 10
                    }
                }
            }
        }

        // Second step: the drive's name and options, under a rule once they scroll.
        Rectangle {
            visible: sheet.configuring
            Layout.fillWidth: true
            implicitHeight: 1
            color: scroll.contentItem.contentY > 0 ? Theme.quaternary : "transparent"
        }

        ScrollView {
            id: scroll

            objectName: "form"
            visible: sheet.configuring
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

                SetupGuidePanel {
                    objectName: "guide"
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    guide: sheet.guide
                }

                ColumnLayout {
                    Layout.fillWidth: true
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
                        text: sheet.displayName
                        font: Theme.font.body
                        onTextEdited: sheet.displayName = text
                        onAccepted: sheet.add()
                    }

                    Text {
                        Layout.fillWidth: true
                        text: sheet.nameHelp
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }

                ColumnLayout {
                    objectName: "folderSection"
                    visible: sheet.needsFolder
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    spacing: 4

                    Text {
                        Layout.fillWidth: true
                        text: sheet.folderLabel
                        textFormat: Text.PlainText
                        font.family: Theme.font.body.family
                        font.pixelSize: Theme.font.body.pixelSize
                        font.weight: Font.Medium
                        color: Theme.primary
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        TextField {
                            objectName: "folder"
                            Layout.fillWidth: true
                            text: sheet.folder
                            placeholderText: sheet.folderPlaceholder
                            font: Theme.font.body
                            onTextEdited: sheet.folder = text
                            onAccepted: sheet.add()
                        }

                        ActionButton {
                            objectName: "chooseFolder"
                            text: sheet.chooseFolderTitle
                            onClicked: root.openFolderChooser()
                        }
                    }

                    // The help, or why the folder cannot be shown.
                    Text {
                        objectName: "folderNote"
                        Layout.fillWidth: true
                        text: sheet.folderRefusal !== "" ? sheet.folderRefusal : sheet.folderHelp
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: sheet.folderRefusal !== "" ? Theme.critical : Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }

                Rectangle {
                    visible: sheet.fields.primaryCount > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    implicitHeight: 1
                    color: Theme.quaternary
                }

                Repeater {
                    model: sheet.fields.primaryFields

                    OptionField {
                        Layout.fillWidth: true
                        Layout.leftMargin: 22
                        Layout.rightMargin: 22
                        fields: sheet.fields
                    }
                }

                Rectangle {
                    visible: sheet.fields.secondaryCount > 0
                    Layout.fillWidth: true
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    implicitHeight: 1
                    color: Theme.quaternary
                }

                MoreOptionsToggle {
                    objectName: "moreOptions"
                    visible: sheet.fields.secondaryCount > 0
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
                    shown: sheet.fields.expanded
                }

                Item {
                    implicitHeight: 0
                }
            }
        }

        // Under the form, whatever its scrolling: what the add reports while it runs. Selectable:
        // when no browser opens for a sign-in, it holds the link to copy.
        Rectangle {
            visible: status.visible
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        TextEdit {
            id: status

            objectName: "status"
            visible: sheet.configuring && sheet.status !== ""
            Layout.fillWidth: true
            Layout.margins: 22
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            text: sheet.status
            textFormat: TextEdit.PlainText
            font: Theme.font.body
            color: Theme.secondary
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        Rectangle {
            objectName: "footer"
            Layout.fillWidth: true
            implicitHeight: footer.implicitHeight + 28
            color: Theme.material

            // Laid out from the right, so that Tab from the form's last field reaches the primary
            // action first, then "Back" at the left.
            RowLayout {
                id: footer

                anchors {
                    fill: parent
                    margins: 14
                }
                spacing: 8
                layoutDirection: Qt.RightToLeft

                ActionButton {
                    objectName: "add"
                    visible: sheet.configuring
                    prominent: true
                    enabled: sheet.canAdd
                    text: sheet.addTitle
                    onClicked: sheet.add()
                }

                ActionButton {
                    objectName: "cancel"
                    visible: !sheet.configuring
                    text: sheet.cancelTitle
                    onClicked: sheet.cancel()
                }

                // Why "Add drive" is off: what is still to fill in.
                Text {
                    id: addHint

                    objectName: "addHint"
                    visible: sheet.configuring && sheet.addHint !== ""
                    Layout.fillWidth: true
                    text: sheet.addHint
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: Theme.secondary
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                }

                Item {
                    visible: !addHint.visible
                    Layout.fillWidth: true
                }

                ActionButton {
                    objectName: "back"
                    visible: sheet.configuring
                    text: sheet.backTitle
                    onClicked: sheet.back()
                }
            }
        }
    }
}
