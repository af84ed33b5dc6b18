import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Zephrilon.Design
import Zephrilon.Canvas

// The inspector of one drive, 320 wide: its header, the banner of the last test, the
// Connection, Index and On this computer cards, and the drive's actions, in a column that
// scrolls. `viewModel` decides; this lays it out.
ScrollView {
    id: root

    required property InspectorViewModel viewModel
    // The drive shown last: another one starts at the top and springs in.
    property string shownDrive
    // How far the drive's content has come in, 0 to 1 (a spring may take it a little past).
    property real arrival: 1

    implicitWidth: 320
    implicitHeight: contentHeight
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 44
    clip: true
    ScrollBar.vertical: PaneScrollBar {
        objectName: "inspectorScrollBar"
        view: root
    }

    // The panel's own surface over the window's background: a thin, light material.
    background: Rectangle {
        objectName: "panelBackground"
        color: Theme.withOpacity(Theme.material, 0.45)
    }

    Component.onCompleted: shownDrive = viewModel.domainIdentifier

    Connections {
        target: root.viewModel

        function onDriveChanged() {
            if (root.viewModel.domainIdentifier === root.shownDrive)
                return;
            root.shownDrive = root.viewModel.domainIdentifier;
            root.contentItem.contentY = 0;
            root.arrival = 0;
            arrive.restart();
        }
    }

    Spring {
        id: arrive

        target: root
        property: "arrival"
        to: 1
        response: 0.34
        dampingFraction: 0.82
    }

    ColumnLayout {
        id: column

        objectName: "inspectorContent"
        x: 22 + (1 - root.arrival) * 24
        y: 22
        width: root.availableWidth - 44
        spacing: 22
        opacity: Math.max(0, Math.min(1, root.arrival))

        // The header: the badge, the name and the health.
        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            spacing: 14

            Item {
                objectName: "mark"
                implicitWidth: 46
                implicitHeight: 46

                DiagonalGradient {
                    anchors.fill: parent
                    cornerRadius: 13
                    startColor: root.viewModel.tint
                    endColor: Theme.withOpacity(root.viewModel.tint, 0.7)
                }

                SymbolImage {
                    anchors.centerIn: parent
                    name: root.viewModel.symbol
                    pointSize: 19
                    color: "white"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 5

                NameText {
                    objectName: "inspectorName"
                    Layout.fillWidth: true
                    text: root.viewModel.displayName
                    font.pixelSize: 20
                    font.bold: true
                    color: Theme.primary
                }

                // As wide as its text, and no wider than the column: a long message is cut.
                StatusPill {
                    objectName: "pill"
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    health: root.viewModel.health
                }
            }
        }

        FixItBanner {
            objectName: "banner"
            Layout.fillWidth: true
            visible: root.viewModel.hasIssue
            title: root.viewModel.issueTitle
            detail: root.viewModel.issueMessage
            actionTitle: root.viewModel.issueActionTitle
            action: () => root.viewModel.issueAction()
        }

        Card {
            objectName: "connectionCard"
            title: root.viewModel.connectionTitle

            DetailRow {
                objectName: "serviceRow"
                Layout.fillWidth: true
                label: root.viewModel.serviceLabel
                value: root.viewModel.service
            }

            Text {
                objectName: "encryptedNote"
                Layout.fillWidth: true
                visible: root.viewModel.encrypted
                text: root.viewModel.encryptedNote
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.ok
                wrapMode: Text.Wrap
            }

            DetailRow {
                objectName: "lastCheckedRow"
                Layout.fillWidth: true
                label: root.viewModel.lastCheckedLabel
                value: root.viewModel.lastChecked
            }

            Text {
                objectName: "testNote"
                Layout.fillWidth: true
                visible: root.viewModel.testNote !== "" && !root.viewModel.hasIssue
                text: root.viewModel.testNote
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.ok
                wrapMode: Text.Wrap
            }

            Text {
                objectName: "offlineNote"
                Layout.fillWidth: true
                visible: !root.viewModel.online
                text: root.viewModel.offlineNote
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.warn
                wrapMode: Text.Wrap
            }
        }

        Card {
            objectName: "indexCard"
            title: root.viewModel.indexTitle

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 3

                    Text {
                        objectName: "indexHeadline"
                        Layout.fillWidth: true
                        text: root.viewModel.indexHeadline
                        textFormat: Text.PlainText
                        font: Theme.font.body
                        color: Theme.primary
                        wrapMode: Text.Wrap
                    }

                    Text {
                        objectName: "indexDetail"
                        Layout.fillWidth: true
                        text: root.viewModel.indexDetail
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                        wrapMode: Text.Wrap
                    }
                }

                ActionButton {
                    objectName: "indexButton"
                    Layout.alignment: Qt.AlignTop
                    // Whole, however long the text beside it: the text wraps instead.
                    Layout.minimumWidth: implicitWidth
                    text: root.viewModel.indexActionTitle
                    onClicked: root.viewModel.indexAction()
                }
            }

            // How far the crawl is: folders read of those read and still to read.
            Rectangle {
                id: track

                objectName: "progressBar"
                readonly property real fraction: root.viewModel.progressValue
                                                 / root.viewModel.progressTotal

                Layout.fillWidth: true
                visible: root.viewModel.indexing
                implicitHeight: 4
                radius: 2
                color: Theme.quaternary

                Rectangle {
                    objectName: "progressFill"
                    width: track.width * Math.max(0, Math.min(1, track.fraction))
                    height: parent.height
                    radius: 2
                    color: Theme.accent
                }
            }

            Text {
                objectName: "indexFailure"
                Layout.fillWidth: true
                visible: text !== ""
                text: root.viewModel.indexFailure
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.warn
                wrapMode: Text.Wrap
            }
        }

        Card {
            objectName: "storageCard"
            title: root.viewModel.storageTitle

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "used"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: root.viewModel.usedText
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Theme.primary
                    // "Nothing downloaded" takes two lines beside the button rather than being
                    // cut short.
                    wrapMode: Text.Wrap
                }

                ActionButton {
                    objectName: "freeUpButton"
                    Layout.alignment: Qt.AlignTop
                    // Whole, however long the text beside it: the text wraps instead.
                    Layout.minimumWidth: implicitWidth
                    enabled: root.viewModel.canFreeUp
                    text: root.viewModel.freeUpTitle
                    onClicked: root.viewModel.freeUpSpace()
                }
            }

            Text {
                objectName: "storageNote"
                Layout.fillWidth: true
                text: root.viewModel.storageNote
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                visible: root.viewModel.largest.length > 0
                implicitHeight: 1
                color: Theme.quaternary
            }

            Repeater {
                model: root.viewModel.largest

                RowLayout {
                    id: download

                    required property int index
                    required property var modelData

                    objectName: "download" + index
                    Layout.fillWidth: true
                    spacing: 6

                    SymbolImage {
                        objectName: "downloadSymbol"
                        name: download.modelData.symbol
                        color: download.modelData.pinned ? root.viewModel.tint : Theme.secondary
                        pointSize: 9
                    }

                    Text {
                        objectName: "downloadName"
                        Layout.fillWidth: true
                        text: download.modelData.name
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.primary
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                    }

                    Text {
                        objectName: "downloadSize"
                        text: download.modelData.size
                        textFormat: Text.PlainText
                        font: Theme.font.mono
                        color: Theme.secondary
                    }
                }
            }
        }

        // The drive's actions.
        ColumnLayout {
            objectName: "actions"
            Layout.fillWidth: true
            spacing: 8

            // Three buttons on one line in the column's 276: each as wide as its label with a
            // narrower padding than elsewhere, the Test button as wide as the longer of its two.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                ActionButton {
                    objectName: "revealButton"
                    prominent: true
                    leftPadding: 8
                    rightPadding: 8
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    text: root.viewModel.revealTitle
                    onClicked: root.viewModel.reveal()
                }

                ActionButton {
                    objectName: "editButton"
                    leftPadding: 8
                    rightPadding: 8
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    text: root.viewModel.editTitle
                    onClicked: root.viewModel.edit()
                }

                ActionButton {
                    id: testButton

                    objectName: "testButton"
                    leftPadding: 8
                    rightPadding: 8
                    implicitWidth: Math.max(idleTitle.advanceWidth, busyTitle.advanceWidth)
                                   + leftPadding + rightPadding
                    enabled: !root.viewModel.testing
                    text: root.viewModel.testTitle
                    onClicked: root.viewModel.test()

                    TextMetrics {
                        id: idleTitle

                        font: testButton.font
                        text: root.viewModel.testTitles[0]
                    }

                    TextMetrics {
                        id: busyTitle

                        font: testButton.font
                        text: root.viewModel.testTitles[1]
                    }
                }
            }

            T.Button {
                id: removeButton

                objectName: "removeButton"
                Layout.fillWidth: true
                visible: root.viewModel.removalWarning === ""
                enabled: !root.viewModel.removing
                opacity: enabled ? 1 : 0.5
                implicitHeight: removeLabel.implicitHeight + 8
                // A confirmation that shows takes the keyboard to its "Cancel", ringed when the
                // keyboard pressed this button.
                onClicked: {
                    const reason = visualFocus ? Qt.TabFocusReason : Qt.OtherFocusReason;
                    root.viewModel.remove();
                    if (root.viewModel.removalWarning !== "")
                        removalChoices.itemAt(removalChoices.count - 1).forceActiveFocus(reason);
                }

                contentItem: Text {
                    id: removeLabel

                    text: root.viewModel.removeTitle
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: Theme.critical
                    verticalAlignment: Text.AlignVCenter
                }

                FocusRing {}
            }

            // A drive holding what it does not have yet is removed only on the user's word.
            // Escape is "Cancel".
            ColumnLayout {
                id: confirmation

                objectName: "removalConfirmation"
                Layout.fillWidth: true
                visible: root.viewModel.removalWarning !== ""
                spacing: 8
                Keys.onEscapePressed: confirmation.answer(removalChoices.count - 1, true)

                // Answers with the choice; after "Cancel" the keyboard goes back to the remove
                // button, ringed when the answer came from the keyboard.
                function answer(choice, byKeyboard) {
                    root.viewModel.answerRemoval(choice);
                    if (root.viewModel.removalWarning === "" && removeButton.visible
                            && removeButton.enabled)
                        removeButton.forceActiveFocus(byKeyboard ? Qt.TabFocusReason
                                                                 : Qt.OtherFocusReason);
                }

                Text {
                    objectName: "removalWarning"
                    Layout.fillWidth: true
                    text: root.viewModel.removalWarning
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: Theme.critical
                    wrapMode: Text.Wrap
                }

                // Wraps: the three labels are wider together than the column.
                Flow {
                    Layout.fillWidth: true
                    spacing: 8

                    Repeater {
                        id: removalChoices

                        model: root.viewModel.removalChoices

                        ActionButton {
                            required property int index
                            required property string modelData

                            objectName: "removalChoice" + index
                            prominent: index === 0
                            leftPadding: 8
                            rightPadding: 8
                            implicitWidth: implicitContentWidth + leftPadding + rightPadding
                            text: modelData
                            onClicked: confirmation.answer(index, visualFocus)
                        }
                    }
                }
            }
        }
    }
}
