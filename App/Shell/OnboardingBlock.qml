import QtQuick
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Shell

// One block of an onboarding step: a paragraph that wraps, or a card holding its items.
Item {
    id: root

    required property var block
    required property OnboardingViewModel viewModel

    implicitHeight: loader.implicitHeight

    Loader {
        id: loader

        anchors {
            left: parent.left
            right: parent.right
        }
        sourceComponent: root.block.kind === "card" ? card : paragraph
    }

    Component {
        id: paragraph

        Text {
            text: root.block.text
            textFormat: Text.PlainText
            font: Theme.font.body
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    Component {
        id: card

        Card {
            title: root.block.title

            Repeater {
                model: root.block.items

                delegate: OnboardingCardItem {
                    required property var modelData

                    Layout.fillWidth: true
                    item: modelData
                    viewModel: root.viewModel
                }
            }
        }
    }
}
