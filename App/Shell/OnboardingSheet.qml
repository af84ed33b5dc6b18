import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Shell

// First-run onboarding, 560 by 520: the step's title and content, which scroll, over a footer
// with one dot per step, "Skip for now", "Back" and the primary button (Return presses it while
// it is enabled). The view model decides every text and state.
Item {
    id: root

    required property OnboardingViewModel viewModel

    signal done()

    implicitWidth: 560
    implicitHeight: 520

    Component.onCompleted: viewModel.refresh()

    Connections {
        target: root.viewModel

        function onDismissRequested() {
            root.done();
        }

        function onStepChanged() {
            scroller.contentY = 0;
        }
    }

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: scroller

            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 44
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {
                policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn
                                                                 : ScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: column

                x: 22
                y: 22
                width: scroller.width - 44
                spacing: 22

                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: root.viewModel.title
                    textFormat: Text.PlainText
                    font: Theme.font.display
                    color: Theme.primary
                    wrapMode: Text.Wrap
                }

                Repeater {
                    model: root.viewModel.content

                    delegate: OnboardingBlock {
                        required property var modelData

                        Layout.fillWidth: true
                        block: modelData
                        viewModel: root.viewModel
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withOpacity(Theme.primary, 0.1)
        }

        RowLayout {
            objectName: "footer"
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 8

            Row {
                objectName: "dots"
                spacing: 6

                Repeater {
                    model: root.viewModel.stepCount

                    Rectangle {
                        required property int index

                        width: 6
                        height: 6
                        radius: 3
                        color: index === root.viewModel.step ? Theme.accent
                                                             : Theme.withOpacity(Theme.primary, 0.15)
                    }
                }
            }

            Item {
                Layout.fillWidth: true
            }

            Text {
                objectName: "skipButton"
                visible: root.viewModel.showsSkip
                text: root.viewModel.skipTitle
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: skipPointer.containsMouse ? Theme.primary : Theme.secondary
                Layout.rightMargin: 6

                MouseArea {
                    id: skipPointer

                    anchors.fill: parent
                    anchors.margins: -4
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.viewModel.skip()
                }
            }

            ActionButton {
                objectName: "backButton"
                visible: root.viewModel.showsBack
                text: root.viewModel.backTitle
                onClicked: root.viewModel.back()
            }

            ActionButton {
                objectName: "primaryButton"
                Layout.minimumWidth: 84
                prominent: true
                enabled: root.viewModel.canContinue
                text: root.viewModel.primaryTitle
                onClicked: root.viewModel.primary()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: root.viewModel.canContinue
        onActivated: root.viewModel.primary()
    }
}
