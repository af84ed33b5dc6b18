import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Shell

// First-run onboarding, 560 by 520: the step's title and content, which scroll, over a footer
// with one dot per step, "Skip for now", "Back" and the primary button (Return presses it while
// it is enabled). A step change moves the footer on a spring; the content changes at once. The
// view model decides every text and state.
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

            ScrollBar.vertical: PaneScrollBar {
                overflow: scroller.contentHeight - scroller.height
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
                        // 1 for the current step, 0 for the others; springs between them.
                        property real current: index === root.viewModel.step ? 1 : 0

                        objectName: "dot" + index
                        width: 6
                        height: 6
                        radius: 3
                        color: Theme.mix(Theme.withOpacity(Theme.primary, 0.15), Theme.accent,
                                         Math.max(0, Math.min(1, current)))

                        Behavior on current {
                            FooterSpring {}
                        }
                    }
                }
            }

            Item {
                Layout.fillWidth: true
            }

            FooterSlot {
                objectName: "skipSlot"
                shown: root.viewModel.showsSkip
                Layout.rightMargin: 6 * presence

                Text {
                    objectName: "skipButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.viewModel.skipTitle
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: skipPointer.containsMouse ? Theme.primary : Theme.secondary
                    activeFocusOnTab: true
                    Keys.onPressed: event => skipRing.press(event)

                    FocusRing {
                        id: skipRing

                        spread: 4
                        cornerRadius: 2
                        action: () => root.viewModel.skip()
                    }

                    MouseArea {
                        id: skipPointer

                        anchors.fill: parent
                        anchors.margins: -4
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.viewModel.skip()
                    }
                }
            }

            FooterSlot {
                objectName: "backSlot"
                shown: root.viewModel.showsBack

                ActionButton {
                    objectName: "backButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.viewModel.backTitle
                    onClicked: root.viewModel.back()
                }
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

    // How the footer moves when the step changes.
    component FooterSpring: Spring {
        response: 0.24
        dampingFraction: 0.85
    }

    // A footer control that comes and goes with the step: it fades in or out while the room it
    // takes opens or closes, on the footer's spring.
    component FooterSlot: Item {
        id: slot

        property bool shown: false
        // How far the control is in, 0 to 1 (the spring may take it a little past).
        property real presence: shown ? 1 : 0
        readonly property real amount: Math.max(0, Math.min(1, presence))
        readonly property Item control: children.length > 0 ? children[0] : null

        visible: shown || amount > 0.01
        opacity: amount
        // Clipped only while it moves, so a focus ring shows whole once it is in.
        clip: amount < 1
        implicitWidth: control ? Math.round(control.implicitWidth * amount) : 0
        implicitHeight: control ? control.implicitHeight : 0

        Behavior on presence {
            FooterSpring {}
        }
    }
}
