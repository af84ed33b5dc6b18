import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Zephrilon.Design
import Zephrilon.Accounts

// The sheet that creates an encrypted drive in a folder of another drive. It emits done() when
// it should close: on "Cancel", or after a creation the model reports no failure for. Return
// creates, when everything is there.
Item {
    id: root

    // The app's model.
    property QtObject model

    signal done

    implicitWidth: 560
    implicitHeight: 640

    EncryptedDriveViewModel {
        id: sheet

        model: root.model
        onDone: root.done()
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

        ScrollView {
            id: scroll

            objectName: "form"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            ScrollBar.vertical: PaneScrollBar {
                view: scroll
            }

            Item {
                implicitWidth: scroll.availableWidth
                implicitHeight: column.implicitHeight + 44

                ColumnLayout {
                    id: column

                    anchors {
                        left: parent.left
                        right: parent.right
                        top: parent.top
                        margins: 22
                    }
                    spacing: 22

                    // Heading.
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        Text {
                            objectName: "title"
                            Layout.fillWidth: true
                            text: sheet.title
                            textFormat: Text.PlainText
                            font: Theme.font.display
                            color: Theme.primary
                        }

                        Text {
                            objectName: "intro"
                            Layout.fillWidth: true
                            text: sheet.intro
                            textFormat: Text.PlainText
                            font: Theme.font.body
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }
                    }

                    Card {
                        objectName: "where"
                        title: sheet.whereTitle

                        RowLayout {
                            visible: sheet.hasBase
                            Layout.fillWidth: true
                            spacing: 8

                            Text {
                                text: sheet.driveLabel
                                textFormat: Text.PlainText
                                font: Theme.font.body
                                color: Theme.primary
                            }

                            ComboBox {
                                id: picker

                                objectName: "drive"
                                Layout.fillWidth: true
                                model: sheet.bases
                                textRole: "name"
                                valueRole: "id"
                                currentIndex: sheet.baseIndex
                                font: Theme.font.body
                                onActivated: index => sheet.baseIndex = index

                                delegate: ItemDelegate {
                                    required property int index
                                    required property var modelData

                                    objectName: "base" + index
                                    width: ListView.view ? ListView.view.width : implicitWidth
                                    highlighted: picker.highlightedIndex === index
                                    contentItem: Text {
                                        objectName: "baseName"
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

                        LabeledField {
                            objectName: "folder"
                            visible: sheet.hasBase
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            label: sheet.folderLabel
                            text: sheet.folder
                            help: sheet.folderHelp
                            onEdited: text => sheet.folder = text
                            onAccepted: sheet.create()
                        }

                        LabeledField {
                            objectName: "name"
                            visible: sheet.hasBase
                            Layout.fillWidth: true
                            label: sheet.nameLabel
                            text: sheet.displayName
                            onEdited: text => sheet.displayName = text
                            onAccepted: sheet.create()
                        }

                        Text {
                            objectName: "noBase"
                            visible: !sheet.hasBase
                            Layout.fillWidth: true
                            text: sheet.noBaseText
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }
                    }

                    Card {
                        objectName: "passphraseCard"
                        title: sheet.passphraseTitle

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            TextField {
                                id: passphraseField

                                objectName: "passphrase"
                                Layout.fillWidth: true
                                placeholderText: sheet.passphrasePlaceholder
                                text: sheet.passphrase
                                font: Theme.font.body
                                echoMode: sheet.revealed ? TextInput.Normal : TextInput.Password
                                onTextEdited: sheet.passphrase = text
                                onAccepted: sheet.create()
                            }

                            T.Button {
                                id: reveal

                                objectName: "reveal"
                                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                                implicitHeight: implicitContentHeight + topPadding + bottomPadding
                                padding: 2
                                focusPolicy: Qt.NoFocus
                                onClicked: sheet.revealed = !sheet.revealed

                                contentItem: Text {
                                    objectName: "revealTitle"
                                    text: sheet.revealTitle
                                    textFormat: Text.PlainText
                                    font: Theme.font.caption
                                    color: Theme.accent
                                    opacity: reveal.down ? 0.6 : 1
                                }
                            }
                        }

                        TextField {
                            objectName: "confirmation"
                            Layout.fillWidth: true
                            placeholderText: sheet.confirmationPlaceholder
                            text: sheet.confirmation
                            font: Theme.font.body
                            echoMode: TextInput.Password
                            onTextEdited: sheet.confirmation = text
                            onAccepted: sheet.create()
                        }

                        Text {
                            objectName: "message"
                            visible: sheet.message !== ""
                            Layout.fillWidth: true
                            text: sheet.message
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: sheet.messageWarns ? Theme.warn : Theme.secondary
                        }

                        RowLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            spacing: 8

                            Text {
                                Layout.fillWidth: true
                                text: sheet.encryptNamesLabel
                                textFormat: Text.PlainText
                                font: Theme.font.body
                                color: Theme.primary
                            }

                            Switch {
                                objectName: "encryptNames"
                                rightPadding: 0
                                checked: sheet.encryptFilenames
                                onToggled: sheet.encryptFilenames = checked
                                Keys.onReturnPressed: sheet.create()
                                Keys.onEnterPressed: sheet.create()

                                FocusRing {}
                            }
                        }

                        Text {
                            objectName: "explanation"
                            Layout.fillWidth: true
                            text: sheet.explanation
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }
                    }

                    Card {
                        objectName: "warning"
                        title: sheet.warningTitle

                        Text {
                            Layout.fillWidth: true
                            text: sheet.writeItDown
                            textFormat: Text.PlainText
                            font: Theme.font.body
                            color: Theme.primary
                            wrapMode: Text.Wrap
                        }

                        Text {
                            Layout.fillWidth: true
                            text: sheet.noRecovery
                            textFormat: Text.PlainText
                            font: Theme.font.body
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }

                        Text {
                            objectName: "keptWhere"
                            Layout.fillWidth: true
                            text: sheet.keptWhere
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.tertiary
                            wrapMode: Text.Wrap
                        }

                        CheckBox {
                            objectName: "acknowledged"
                            Layout.leftMargin: -leftPadding
                            text: sheet.acknowledgeLabel
                            font: Theme.font.body
                            checked: sheet.acknowledged
                            onToggled: sheet.acknowledged = checked
                            Keys.onReturnPressed: sheet.create()
                            Keys.onEnterPressed: sheet.create()

                            FocusRing {}
                        }
                    }
                }
            }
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

            RowLayout {
                id: footer

                anchors {
                    fill: parent
                    margins: 14
                }
                spacing: 8

                BusyIndicator {
                    objectName: "progress"
                    visible: sheet.busy
                    running: sheet.busy
                    implicitWidth: 20
                    implicitHeight: 20
                    padding: 0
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
                    objectName: "create"
                    prominent: true
                    enabled: sheet.createEnabled
                    text: sheet.createTitle
                    onClicked: sheet.create()
                }
            }
        }
    }
}
