import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Zephrilon.Design
import Zephrilon.Agent

// The Agent Access window: what assistants may do with each drive, how to connect one, the
// changes they made that can be undone, and what they asked. It emits done() on "Done" (or
// Return).
Item {
    id: root

    // The app's model.
    property QtObject model
    readonly property alias access: access

    signal done

    implicitWidth: 620
    implicitHeight: 640
    focus: true
    Keys.onReturnPressed: access.dismiss()
    Keys.onEnterPressed: access.dismiss()

    AgentAccessViewModel {
        id: access

        model: root.model
        onDone: root.done()
    }

    // A text to copy, with its Copy button.
    component Snippet: Rectangle {
        id: snippet

        property string text
        property string copyTitle
        signal copied

        Layout.fillWidth: true
        implicitHeight: snippetRow.implicitHeight + 16
        radius: 6
        color: Theme.withOpacity(Theme.quaternary, 0.35)

        RowLayout {
            id: snippetRow

            anchors {
                fill: parent
                margins: 8
            }

            TextEdit {
                objectName: "snippetText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: snippet.text
                textFormat: TextEdit.PlainText
                font: Theme.font.mono
                color: Theme.primary
                // A long path goes on at a separator, not inside a name.
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
            }

            ActionButton {
                objectName: "copy"
                Layout.alignment: Qt.AlignTop
                text: snippet.copyTitle
                onClicked: snippet.copied()
            }
        }
    }

    // A thin rule inside a card.
    component Rule: Rectangle {
        property real strength: 1

        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.withOpacity(Theme.quaternary, strength)
    }

    // Small text in the tertiary style.
    component Fine: Text {
        property int size: 10

        Layout.fillWidth: true
        textFormat: Text.PlainText
        font.pixelSize: size
        color: Theme.tertiary
        wrapMode: Text.Wrap
    }

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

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

                ColumnLayout {
                    objectName: "header"
                    Layout.fillWidth: true
                    Layout.topMargin: 22
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    spacing: 8

                    Text {
                        Layout.fillWidth: true
                        text: access.texts.title
                        textFormat: Text.PlainText
                        font: Theme.font.display
                        color: Theme.primary
                    }

                    Text {
                        Layout.fillWidth: true
                        text: access.texts.intro
                        textFormat: Text.PlainText
                        font: Theme.font.body
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }

                    Switch {
                        objectName: "switch"
                        Layout.topMargin: 2
                        leftPadding: 0
                        text: access.texts["switch"]
                        font.family: Theme.font.body.family
                        font.pixelSize: Theme.font.body.pixelSize
                        font.weight: Font.Medium
                        checked: access.enabled
                        onToggled: access.enabled = checked

                        FocusRing {}
                    }

                    Text {
                        objectName: "offNote"
                        visible: !access.enabled
                        Layout.fillWidth: true
                        text: access.texts.offNote
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }

                Card {
                    objectName: "drivesCard"
                    visible: access.enabled
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    title: access.texts.drivesCard

                    Text {
                        objectName: "noDrives"
                        visible: access.drives.length === 0
                        Layout.fillWidth: true
                        text: access.texts.noDrives
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                    }

                    Repeater {
                        model: access.drives

                        ColumnLayout {
                            id: driveRow

                            required property var modelData

                            objectName: "drive-" + modelData.domainIdentifier
                            Layout.fillWidth: true
                            spacing: 8

                            RowLayout {
                                Layout.fillWidth: true

                                Item {
                                    implicitWidth: 18
                                    implicitHeight: driveSymbol.height

                                    SymbolImage {
                                        id: driveSymbol

                                        anchors.centerIn: parent
                                        name: driveRow.modelData.symbol
                                        color: driveRow.modelData.color
                                    }
                                }

                                Text {
                                    objectName: "driveName"
                                    Layout.fillWidth: true
                                    text: driveRow.modelData.name
                                    textFormat: Text.PlainText
                                    font: Theme.font.body
                                    color: Theme.primary
                                    elide: Text.ElideRight
                                }

                                ComboBox {
                                    objectName: "level"
                                    Layout.preferredWidth: 150
                                    model: access.levelTitles
                                    currentIndex: driveRow.modelData.level
                                    font: Theme.font.body
                                    onActivated: index => access.setLevel(
                                                     driveRow.modelData.domainIdentifier, index)
                                }
                            }

                            Rule {
                                objectName: "driveDivider"
                                visible: driveRow.modelData.divider
                            }
                        }
                    }

                    Text {
                        objectName: "writeNote"
                        Layout.fillWidth: true
                        text: access.texts.writeNote
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }

                Card {
                    objectName: "connectCard"
                    visible: access.enabled
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    title: access.texts.connectCard

                    // The hosts, as segments.
                    Rectangle {
                        objectName: "clients"
                        implicitWidth: segments.implicitWidth + 4
                        implicitHeight: segments.implicitHeight + 4
                        radius: 6
                        color: Theme.withOpacity(Theme.primary, 0.06)
                        border.width: 1
                        border.color: Theme.withOpacity(Theme.primary, 0.12)

                        Row {
                            id: segments

                            anchors.centerIn: parent
                            spacing: 2

                            Repeater {
                                model: access.clientTitles

                                T.AbstractButton {
                                    id: segment

                                    required property int index
                                    required property string modelData

                                    objectName: "client" + index
                                    checked: access.client === index
                                    implicitWidth: segmentLabel.implicitWidth + 24
                                    implicitHeight: segmentLabel.implicitHeight + 6
                                    onClicked: access.client = index

                                    FocusRing {
                                        spread: 1
                                        cornerRadius: 5
                                    }

                                    background: Rectangle {
                                        radius: 5
                                        color: segment.checked ? Theme.accent : "transparent"
                                    }

                                    contentItem: Text {
                                        id: segmentLabel

                                        text: segment.modelData
                                        textFormat: Text.PlainText
                                        font: Theme.font.body
                                        color: segment.checked ? "white" : Theme.primary
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                    }
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "instructions"
                        Layout.fillWidth: true
                        text: access.instructions
                        textFormat: Text.PlainText
                        font: Theme.font.body
                        color: Theme.primary
                        wrapMode: Text.Wrap
                    }

                    Snippet {
                        objectName: "config"
                        text: access.configSnippet
                        copyTitle: access.configCopyTitle
                        onCopied: access.copy("config")
                    }

                    TextEdit {
                        objectName: "configPath"
                        visible: access.showsConfigPath
                        Layout.fillWidth: true
                        text: access.configPath
                        textFormat: TextEdit.PlainText
                        font.pixelSize: 10
                        color: Theme.tertiary
                        readOnly: true
                        selectByMouse: true
                    }

                    Rule {
                        strength: 0.4
                    }

                    Text {
                        Layout.fillWidth: true
                        text: access.texts.askCaption
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                    }

                    Fine {
                        text: access.texts.askNote
                    }

                    Snippet {
                        objectName: "prompt"
                        text: access.promptSnippet
                        copyTitle: access.promptCopyTitle
                        onCopied: access.copy("prompt")
                    }

                    Rule {
                        strength: 0.4
                    }

                    Text {
                        Layout.fillWidth: true
                        text: access.texts.teachCaption
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        Fine {
                            Layout.alignment: Qt.AlignTop
                            size: 11
                            text: access.texts.skillNote
                        }

                        ActionButton {
                            objectName: "install"
                            Layout.alignment: Qt.AlignTop
                            text: access.installTitle
                            onClicked: access.installSkill()
                        }
                    }

                    Text {
                        objectName: "skillNotice"
                        visible: access.skillNotice !== ""
                        Layout.fillWidth: true
                        text: access.skillNotice
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.accent
                        wrapMode: Text.Wrap
                    }

                    RowLayout {
                        spacing: 6

                        Rectangle {
                            objectName: "readyDot"
                            implicitWidth: 6
                            implicitHeight: 6
                            radius: 3
                            color: access.ready ? Theme.ok : Theme.critical
                        }

                        Text {
                            objectName: "ready"
                            text: access.readyText
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.secondary
                        }
                    }
                }

                Card {
                    objectName: "undoCard"
                    visible: access.enabled
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    title: access.texts.undoCard

                    Text {
                        objectName: "nothingToUndo"
                        visible: access.undoRows.length === 0
                        Layout.fillWidth: true
                        text: access.texts.nothingToUndo
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }

                    Repeater {
                        model: access.undoRows

                        RowLayout {
                            id: undoRow

                            required property var modelData

                            objectName: "undoRow"
                            Layout.fillWidth: true
                            spacing: 8

                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                spacing: 1

                                Text {
                                    objectName: "summary"
                                    Layout.fillWidth: true
                                    text: undoRow.modelData.summary
                                    textFormat: Text.PlainText
                                    font: Theme.font.caption
                                    color: Theme.primary
                                    wrapMode: Text.Wrap
                                }

                                Fine {
                                    objectName: "detail"
                                    text: undoRow.modelData.detail
                                }
                            }

                            ActionButton {
                                objectName: "undo"
                                Layout.alignment: Qt.AlignTop
                                Layout.leftMargin: 8
                                text: access.texts.undo
                                font: Theme.font.caption
                                enabled: undoRow.modelData.canUndo
                                onClicked: access.undo(undoRow.modelData.id)
                            }
                        }
                    }
                }

                Card {
                    objectName: "activityCard"
                    Layout.leftMargin: 22
                    Layout.rightMargin: 22
                    Layout.bottomMargin: 22
                    title: access.texts.activityCard

                    Text {
                        objectName: "noActivity"
                        visible: access.activityRows.length === 0
                        Layout.fillWidth: true
                        text: access.texts.noActivity
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                    }

                    Repeater {
                        model: access.activityRows

                        RowLayout {
                            id: activityRow

                            required property var modelData

                            objectName: "activityRow"
                            Layout.fillWidth: true
                            spacing: 8

                            SymbolImage {
                                objectName: "outcome"
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 2
                                name: activityRow.modelData.allowed ? "checkmark.circle"
                                                                    : "xmark.circle"
                                color: activityRow.modelData.allowed ? Theme.ok : Theme.warn
                                pointSize: 10
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                spacing: 1

                                Text {
                                    objectName: "summary"
                                    Layout.fillWidth: true
                                    text: activityRow.modelData.summary
                                    textFormat: Text.PlainText
                                    font: Theme.font.caption
                                    color: Theme.primary
                                    wrapMode: Text.Wrap
                                }

                                Fine {
                                    objectName: "time"
                                    text: activityRow.modelData.time
                                }
                            }
                        }
                    }

                    Rule {
                        visible: access.activityRows.length > 0
                        strength: 0.4
                    }

                    RowLayout {
                        visible: access.activityRows.length > 0
                        Layout.fillWidth: true

                        Fine {
                            text: access.texts.keptNote
                        }

                        T.Button {
                            objectName: "clear"
                            Layout.leftMargin: 8
                            text: access.texts.clear
                            implicitWidth: clearLabel.implicitWidth
                            implicitHeight: clearLabel.implicitHeight
                            onClicked: access.clear()

                            FocusRing {
                                cornerRadius: 4
                            }

                            contentItem: Text {
                                id: clearLabel

                                text: access.texts.clear
                                textFormat: Text.PlainText
                                font: Theme.font.caption
                                color: Theme.accent
                            }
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

        RowLayout {
            objectName: "bottomBar"
            Layout.fillWidth: true
            Layout.margins: 14

            Item {
                Layout.fillWidth: true
            }

            ActionButton {
                objectName: "done"
                prominent: true
                text: access.texts.done
                onClicked: access.dismiss()
            }
        }
    }
}
