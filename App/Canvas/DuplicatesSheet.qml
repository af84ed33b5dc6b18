import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Zephrilon.Design
import Zephrilon.Canvas

// The duplicates sheet: the groups of likely copies, each copy with its Delete button. It scans
// when shown; `finder` decides, this lays it out. Emits done() on "Done".
Item {
    id: root

    // The app's model.
    property QtObject model
    readonly property DuplicatesViewModel finder: finder

    signal done

    implicitWidth: 660
    implicitHeight: 520

    DuplicatesViewModel {
        id: finder

        model: root.model
    }

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    text: finder.title
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Theme.primary
                }

                Text {
                    objectName: "status"
                    Layout.fillWidth: true
                    text: finder.status
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: Theme.secondary
                    elide: Text.ElideRight
                }
            }

            BusyIndicator {
                objectName: "scanning"
                visible: finder.scanning
                running: finder.scanning
                implicitWidth: 18
                implicitHeight: 18
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        Item {
            objectName: "empty"
            visible: finder.groupCount === 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.centerIn: parent
                width: 340
                spacing: 8

                SymbolImage {
                    Layout.alignment: Qt.AlignHCenter
                    name: "square.on.square.dashed"
                    color: Theme.tertiary
                    pointSize: 26
                }

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: finder.emptyTitle
                    textFormat: Text.PlainText
                    font: Theme.font.body
                    color: Theme.primary
                }

                Text {
                    objectName: "emptyText"
                    Layout.fillWidth: true
                    text: finder.emptyText
                    textFormat: Text.PlainText
                    font: Theme.font.caption
                    color: Theme.secondary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
        }

        // Only the groups in view are made: a large catalog has thousands.
        ListView {
            id: list

            objectName: "list"
            visible: finder.groupCount > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: finder.groups
            ScrollBar.vertical: ScrollBar {}

            header: Item {
                implicitHeight: 14
            }

            footer: Item {
                implicitHeight: 14
            }

            delegate: Card {
                id: row

                required property int index
                required property string name
                required property string sizeText
                required property bool spansDrives
                required property var copies

                objectName: "group" + index
                x: 22
                width: ListView.view.width - 44

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        objectName: "groupName"
                        Layout.fillWidth: true
                        text: row.name
                        textFormat: Text.PlainText
                        font: Theme.font.body
                        color: Theme.primary
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }

                    Rectangle {
                        objectName: "acrossDrives"
                        visible: row.spansDrives
                        implicitWidth: across.implicitWidth + 12
                        implicitHeight: across.implicitHeight + 4
                        radius: height / 2
                        color: Theme.withOpacity(Theme.accent, 0.14)

                        Text {
                            id: across

                            anchors.centerIn: parent
                            text: finder.acrossDrives
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            color: Theme.accent
                        }
                    }

                    Text {
                        text: row.sizeText
                        textFormat: Text.PlainText
                        font: Theme.font.caption
                        color: Theme.secondary
                    }
                }

                Repeater {
                    model: row.copies

                    RowLayout {
                        id: copyRow

                        required property int index
                        required property var modelData

                        objectName: "copy" + index
                        Layout.fillWidth: true
                        spacing: 8

                        NameText {
                            objectName: "driveName"
                            Layout.preferredWidth: 110
                            text: copyRow.modelData.driveName
                            font: Theme.font.caption
                            color: Theme.secondary
                        }

                        Text {
                            objectName: "path"
                            Layout.fillWidth: true
                            text: copyRow.modelData.path
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.tertiary
                            elide: Text.ElideLeft
                            maximumLineCount: 1
                        }

                        T.Button {
                            objectName: "delete"
                            enabled: !finder.busy
                            opacity: enabled ? 1 : 0.4
                            implicitWidth: deleteLabel.implicitWidth
                            implicitHeight: deleteLabel.implicitHeight
                            onClicked: finder.remove(row.index, copyRow.index)

                            contentItem: Text {
                                id: deleteLabel

                                text: finder.deleteTitle
                                textFormat: Text.PlainText
                                font: Theme.font.caption
                                color: Theme.warn
                            }

                            FocusRing {
                                cornerRadius: 4
                            }
                        }
                    }
                }

                Text {
                    text: finder.checkedNote
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: Theme.tertiary
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 8

            Text {
                objectName: "reclaimable"
                Layout.fillWidth: true
                text: finder.reclaimable
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
                elide: Text.ElideRight
            }

            ActionButton {
                objectName: "rescan"
                text: finder.rescanTitle
                onClicked: finder.rescan()
            }

            ActionButton {
                objectName: "done"
                prominent: true
                text: finder.doneTitle
                onClicked: root.done()
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: root.done()
    }
}
