import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Accounts

// One option of a drive form: its title, the control its kind calls for, and the first line of
// its help. It shows a row of an OptionFieldsModel (the required properties are the model's
// roles); what the user enters goes back to `fields`.
ColumnLayout {
    id: root

    property OptionFieldsModel fields
    required property string name
    required property string title
    // "picker", "text", "secure" or "toggle".
    required property string kind
    required property string value
    required property string summary
    required property var choices
    required property int choiceIndex
    required property string choiceText
    required property var menu
    required property string menuHelp
    required property bool checked
    required property string switchText
    // What the empty text field shows (a secret that is already saved).
    required property string placeholder

    objectName: "option-" + name
    spacing: 4

    Text {
        objectName: "title"
        Layout.topMargin: 3
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        font.family: Theme.font.body.family
        font.pixelSize: Theme.font.body.pixelSize
        font.weight: Font.Medium
        color: Theme.primary
        elide: Text.ElideRight
    }

    Loader {
        Layout.fillWidth: true
        sourceComponent: {
            switch (root.kind) {
            case "picker":
                return picker;
            case "toggle":
                return toggle;
            default:
                return entry;
            }
        }
    }

    Text {
        objectName: "summary"
        visible: root.summary !== ""
        Layout.fillWidth: true
        Layout.bottomMargin: 3
        text: root.summary
        textFormat: Text.PlainText
        font: Theme.font.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
    }

    Component {
        id: picker

        ComboBox {
            id: box

            objectName: "picker"
            model: root.choices
            currentIndex: root.choiceIndex
            displayText: root.choiceText
            font: Theme.font.body
            onActivated: index => root.fields.choose(root.name, index)

            delegate: ItemDelegate {
                required property int index
                required property string modelData

                objectName: "choice" + index
                width: ListView.view ? ListView.view.width : implicitWidth
                highlighted: box.highlightedIndex === index
                contentItem: Text {
                    text: modelData
                    textFormat: Text.PlainText
                    font: Theme.font.body
                    color: Theme.primary
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }

    Component {
        id: entry

        RowLayout {
            spacing: 8

            TextField {
                id: field

                objectName: "entry"
                Layout.fillWidth: true
                text: root.value
                placeholderText: root.placeholder
                font: Theme.font.body
                echoMode: root.kind === "secure" ? TextInput.Password : TextInput.Normal
                onTextEdited: root.fields.setValue(root.name, text)
            }

            ToolButton {
                id: menuButton

                objectName: "menuButton"
                visible: root.menuHelp !== ""
                flat: true
                hoverEnabled: true
                implicitWidth: 26
                implicitHeight: 26
                onClicked: suggestions.open()

                contentItem: Item {
                    SymbolImage {
                        anchors.centerIn: parent
                        name: "list.bullet"
                        color: Theme.secondary
                    }
                }

                HelpTip {
                    objectName: "menuHelp"
                    text: root.menuHelp
                    visible: menuButton.hovered && !suggestions.opened
                }

                Popup {
                    id: suggestions

                    objectName: "suggestions"
                    y: menuButton.height + 2
                    x: menuButton.width - width
                    width: Math.max(field.width, 260)
                    height: Math.min(list.contentHeight + topPadding + bottomPadding, 320)
                    padding: 4
                    // Kept inside the window, moved up or shortened near its bottom.
                    margins: 8

                    ListView {
                        id: list

                        objectName: "suggestionList"
                        anchors.fill: parent
                        clip: true
                        model: root.menu
                        ScrollBar.vertical: ScrollBar {}

                        delegate: ItemDelegate {
                            required property int index
                            required property string modelData

                            width: ListView.view.width
                            onClicked: {
                                root.fields.choose(root.name, index);
                                suggestions.close();
                            }
                            contentItem: Text {
                                text: modelData
                                textFormat: Text.PlainText
                                font: Theme.font.body
                                color: Theme.primary
                                elide: Text.ElideRight
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: toggle

        RowLayout {
            spacing: 8

            Switch {
                objectName: "switch"
                leftPadding: 0
                checked: root.checked
                onToggled: root.fields.setChecked(root.name, checked)

                FocusRing {}
            }

            Text {
                objectName: "switchText"
                Layout.fillWidth: true
                text: root.switchText
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
            }
        }
    }
}
