import QtQuick
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Shell

// One item inside an onboarding card: a sentence, a note, a marked row, selectable fixed-width
// text, the service's status row, a sentence behind a green dot, or a row of buttons.
Item {
    id: root

    required property var item
    required property OnboardingViewModel viewModel

    implicitHeight: loader.implicitHeight

    Loader {
        id: loader

        anchors {
            left: parent.left
            right: parent.right
        }
        sourceComponent: {
            switch (root.item.kind) {
            case "bullet":
                return bullet;
            case "caption":
                return caption;
            case "mono":
                return mono;
            case "status":
                return status;
            case "ready":
                return ready;
            case "buttons":
                return buttons;
            default:
                return sentence;
            }
        }
    }

    Component {
        id: sentence

        Text {
            text: root.item.text
            textFormat: Text.PlainText
            font: Theme.font.body
            color: Theme.primary
            wrapMode: Text.Wrap
        }
    }

    Component {
        id: caption

        Text {
            text: root.item.text
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.tertiary
            wrapMode: Text.Wrap
        }
    }

    Component {
        id: bullet

        RowLayout {
            spacing: 8

            Text {
                Layout.preferredWidth: 12
                Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
                text: root.item.mark
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Theme.accent
            }

            Text {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignLeft | Qt.AlignBaseline
                text: root.item.text
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.primary
                wrapMode: Text.Wrap
            }
        }
    }

    Component {
        id: mono

        TextEdit {
            objectName: "reason"
            text: root.item.text
            textFormat: TextEdit.PlainText
            font: Theme.font.mono
            color: Theme.primary
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
        }
    }

    // The service: a dot, the state in words, then the set-up button or, while an installation
    // runs, a small spinner.
    Component {
        id: status

        RowLayout {
            spacing: 8

            Rectangle {
                objectName: "statusDot"
                implicitWidth: 7
                implicitHeight: 7
                radius: 3.5
                color: root.viewModel.serviceRunning ? Theme.ok : Theme.warn
            }

            Text {
                objectName: "serviceStatus"
                text: root.viewModel.serviceStatus
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.primary
            }

            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
                implicitHeight: 26
            }

            Spinner {
                objectName: "installing"
                Layout.rightMargin: 4
                visible: root.viewModel.installing
            }

            ActionButton {
                objectName: "setUpButton"
                visible: root.viewModel.showsSetUp
                prominent: true
                text: root.viewModel.setUpTitle
                onClicked: root.viewModel.setUp()
            }
        }
    }

    Component {
        id: ready

        RowLayout {
            spacing: 8

            Rectangle {
                objectName: "readyDot"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 5
                implicitWidth: 7
                implicitHeight: 7
                radius: 3.5
                color: Theme.ok
            }

            Text {
                Layout.fillWidth: true
                text: root.item.text
                textFormat: Text.PlainText
                font: Theme.font.body
                color: Theme.primary
                wrapMode: Text.Wrap
            }
        }
    }

    Component {
        id: buttons

        RowLayout {
            spacing: 8

            Repeater {
                model: root.item.buttons

                ActionButton {
                    required property var modelData

                    objectName: "button-" + modelData.action
                    text: modelData.title
                    onClicked: root.viewModel[modelData.action]()
                }
            }

            Item {
                Layout.fillWidth: true
            }
        }
    }
}
