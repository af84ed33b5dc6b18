import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Accounts

// The Google Drive set-up: an OAuth client of the user's own, its app set to "In production",
// then its details and the connection. It emits done() when it should close: on "Cancel", or
// once the drive is connected.
Item {
    id: root

    // The app's model.
    property QtObject model
    readonly property alias wizard: wizard

    signal done

    implicitWidth: 580
    implicitHeight: 560

    GoogleDriveWizardViewModel {
        id: wizard

        model: root.model
        onDone: root.done()
        onStepChanged: {
            scroll.contentItem.contentY = 0;
            if (step === 2)
                clientIDField.field.forceActiveFocus();
        }
    }

    // Tab through the form keeps the field it reaches in view.
    FocusInView {
        flickable: scroll.contentItem
    }

    // The file the console downloads ("Download JSON").
    FileDialog {
        id: chooser

        objectName: "chooser"
        title: wizard.texts.chooserTitle
        acceptLabel: wizard.texts.acceptFile
        fileMode: FileDialog.OpenFile
        nameFilters: ["JSON (*.json)"]
        onAccepted: wizard.importFile(selectedFile)
    }

    // A row of the console's instructions: its number in a tinted circle, then the text.
    component Numbered: RowLayout {
        id: numbered

        property int number
        property string text

        Layout.fillWidth: true
        spacing: 8

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 16
            implicitHeight: 16
            radius: 8
            color: Theme.withOpacity(Theme.accent, 0.14)

            Text {
                anchors.centerIn: parent
                text: numbered.number
                textFormat: Text.PlainText
                font.family: Theme.font.caption.family
                font.pixelSize: Theme.font.caption.pixelSize
                font.weight: Font.DemiBold
                color: Theme.accent
            }
        }

        Text {
            Layout.fillWidth: true
            text: numbered.text
            textFormat: Text.PlainText
            font: Theme.font.body
            color: Theme.primary
            wrapMode: Text.Wrap
        }
    }

    // A caption over its text field.
    component Labelled: ColumnLayout {
        id: labelled

        property string label
        property alias field: entry
        property alias text: entry.text
        property bool secure: false

        Layout.fillWidth: true
        spacing: 3

        Text {
            Layout.fillWidth: true
            text: labelled.label
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.secondary
        }

        TextField {
            id: entry

            objectName: "entry"
            Layout.fillWidth: true
            placeholderText: labelled.label
            font: Theme.font.body
            echoMode: labelled.secure ? TextInput.Password : TextInput.Normal
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 3

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: wizard.texts.title
                textFormat: Text.PlainText
                font: Theme.font.display
                color: Theme.primary
            }

            Text {
                objectName: "stepLine"
                Layout.fillWidth: true
                text: wizard.stepLine
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        ScrollView {
            id: scroll

            objectName: "scroll"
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

                // Step 1: the project and the client.
                ColumnLayout {
                    objectName: "createProject"
                    visible: wizard.step === 0
                    Layout.fillWidth: true
                    Layout.margins: 22
                    spacing: 14

                    Text {
                        Layout.fillWidth: true
                        text: wizard.texts.createTitle
                        textFormat: Text.PlainText
                        font: Theme.font.title
                        color: Theme.primary
                        wrapMode: Text.Wrap
                    }

                    Text {
                        Layout.fillWidth: true
                        text: wizard.texts.createBody
                        textFormat: Text.PlainText
                        font: Theme.font.body
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }

                    Card {
                        title: wizard.texts.consoleCard

                        Repeater {
                            model: wizard.texts.consoleSteps

                            Numbered {
                                required property int index
                                required property string modelData

                                number: index + 1
                                text: modelData
                            }
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        Text {
                            Layout.fillWidth: true
                            text: wizard.texts.redirectCaption
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.secondary
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: redirectRow.implicitHeight + 16
                            radius: 6
                            color: Theme.withOpacity(Theme.quaternary, 0.35)

                            RowLayout {
                                id: redirectRow

                                anchors {
                                    fill: parent
                                    margins: 8
                                }

                                TextEdit {
                                    objectName: "redirectURI"
                                    Layout.fillWidth: true
                                    text: wizard.redirectURI
                                    textFormat: TextEdit.PlainText
                                    font: Theme.font.mono
                                    color: Theme.primary
                                    readOnly: true
                                    selectByMouse: true
                                }

                                ActionButton {
                                    objectName: "copy"
                                    text: wizard.texts.copy
                                    font: Theme.font.caption
                                    topPadding: 2
                                    bottomPadding: 2
                                    leftPadding: 8
                                    rightPadding: 8
                                    onClicked: wizard.copyRedirectURI()
                                }
                            }
                        }
                    }

                    RowLayout {
                        spacing: 8

                        ActionButton {
                            objectName: "openCredentials"
                            text: wizard.texts.openCredentials
                            onClicked: wizard.openCredentials()
                        }

                        ActionButton {
                            objectName: "enableDriveAPI"
                            text: wizard.texts.enableDriveAPI
                            onClicked: wizard.openDriveLibrary()
                        }
                    }
                }

                // Step 2: the publishing status.
                ColumnLayout {
                    objectName: "publishingStatus"
                    visible: wizard.step === 1
                    Layout.fillWidth: true
                    Layout.margins: 22
                    spacing: 14

                    Text {
                        Layout.fillWidth: true
                        text: wizard.texts.publishTitle
                        textFormat: Text.PlainText
                        font: Theme.font.title
                        color: Theme.primary
                        wrapMode: Text.Wrap
                    }

                    FixItBanner {
                        objectName: "banner"
                        Layout.fillWidth: true
                        title: wizard.texts.bannerTitle
                        detail: wizard.texts.bannerDetail
                        actionTitle: wizard.texts.bannerAction
                        action: () => wizard.openPublishingSettings()
                    }

                    CheckBox {
                        objectName: "confirmation"
                        text: wizard.texts.confirmation
                        font: Theme.font.body
                        checked: wizard.confirmedProduction
                        onToggled: wizard.confirmedProduction = checked

                        FocusRing {}
                    }
                }

                // Step 3: the client's details.
                ColumnLayout {
                    objectName: "credentials"
                    visible: wizard.step === 2
                    Layout.fillWidth: true
                    Layout.margins: 22
                    spacing: 14

                    Text {
                        Layout.fillWidth: true
                        text: wizard.texts.detailsTitle
                        textFormat: Text.PlainText
                        font: Theme.font.title
                        color: Theme.primary
                        wrapMode: Text.Wrap
                    }

                    // The card takes a client file dropped on it, as its button does.
                    Item {
                        Layout.fillWidth: true
                        implicitWidth: easiest.implicitWidth
                        implicitHeight: easiest.implicitHeight

                        Card {
                            id: easiest

                            objectName: "easiest"
                            width: parent.width
                            title: wizard.texts.easiestCard

                            Text {
                                Layout.fillWidth: true
                                text: wizard.texts.easiestBody
                                textFormat: Text.PlainText
                                font: Theme.font.body
                                color: Theme.primary
                                wrapMode: Text.Wrap
                            }

                            RowLayout {
                                spacing: 8

                                ActionButton {
                                    objectName: "chooseFile"
                                    prominent: true
                                    text: wizard.texts.chooseFile
                                    onClicked: chooser.open()
                                }

                                SymbolImage {
                                    visible: wizard.importedFrom !== ""
                                    name: "checkmark.circle.fill"
                                    color: Theme.ok
                                    pointSize: Theme.font.caption.pixelSize
                                }

                                Text {
                                    objectName: "importedFrom"
                                    visible: wizard.importedFrom !== ""
                                    Layout.fillWidth: true
                                    text: wizard.importedLabel
                                    textFormat: Text.PlainText
                                    font: Theme.font.caption
                                    color: Theme.ok
                                    elide: Text.ElideMiddle
                                }
                            }

                            Text {
                                objectName: "importError"
                                visible: wizard.importError !== ""
                                Layout.fillWidth: true
                                text: wizard.importError
                                textFormat: Text.PlainText
                                font: Theme.font.caption
                                color: Theme.critical
                                wrapMode: Text.Wrap
                            }
                        }

                        DropArea {
                            objectName: "drop"
                            anchors.fill: parent
                            onEntered: drag => drag.accepted = drag.hasUrls
                                                               && wizard.canImport(drag.urls[0])
                            onDropped: drop => wizard.importFile(drop.urls[0])
                        }
                    }

                    Text {
                        Layout.fillWidth: true
                        text: wizard.texts.byHand
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        Labelled {
                            objectName: "name"
                            label: wizard.texts.nameLabel
                            text: wizard.displayName
                            field.onTextEdited: wizard.displayName = field.text
                        }

                        Labelled {
                            id: clientIDField

                            objectName: "clientID"
                            label: wizard.texts.clientIDLabel
                            text: wizard.clientID
                            field.onTextEdited: wizard.clientID = field.text
                        }

                        Labelled {
                            objectName: "clientSecret"
                            label: wizard.texts.clientSecretLabel
                            secure: true
                            text: wizard.clientSecret
                            field.onTextEdited: wizard.clientSecret = field.text
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4

                        Text {
                            Layout.fillWidth: true
                            text: wizard.texts.browserNote
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }

                        Text {
                            objectName: "secretHint"
                            visible: wizard.showsSecretHint
                            Layout.fillWidth: true
                            text: wizard.texts.secretHint
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.warn
                            wrapMode: Text.Wrap
                        }
                    }

                    Text {
                        objectName: "testingHint"
                        visible: wizard.status !== "" && wizard.showsTestingHint
                        Layout.fillWidth: true
                        text: wizard.texts.testingHint
                        textFormat: Text.PlainText
                        font: Theme.font.body
                        color: Theme.warn
                        wrapMode: Text.Wrap
                    }

                    // Selectable: when no browser opens, it holds the sign-in link to copy.
                    TextEdit {
                        id: status

                        // Scrolls the step so that the status shows, as it comes and changes.
                        function reveal() {
                            const flickable = scroll.contentItem;
                            if (!visible || !flickable.contentItem)
                                return;
                            const bottom = mapToItem(flickable.contentItem, 0, height).y + 22;
                            if (bottom > flickable.contentY + flickable.height)
                                flickable.contentY = bottom - flickable.height;
                        }

                        objectName: "status"
                        onYChanged: reveal()
                        onHeightChanged: reveal()
                        onTextChanged: reveal()
                        visible: wizard.status !== ""
                        Layout.fillWidth: true
                        text: wizard.status
                        textFormat: TextEdit.PlainText
                        font: Theme.font.body
                        color: wizard.statusCritical ? Theme.critical : Theme.secondary
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        RowLayout {
            objectName: "footer"
            Layout.fillWidth: true
            Layout.margins: 14

            ActionButton {
                objectName: "back"
                visible: wizard.showsBack
                text: wizard.texts.back
                onClicked: wizard.back()
            }

            Item {
                Layout.fillWidth: true
            }

            ActionButton {
                objectName: "cancel"
                text: wizard.texts.cancel
                onClicked: wizard.cancel()
            }

            ActionButton {
                objectName: "main"
                prominent: true
                enabled: wizard.canGoOn
                text: wizard.mainTitle
                onClicked: wizard.goOn()
            }
        }
    }
}
