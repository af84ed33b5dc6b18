import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Zephrilon.Design
import Zephrilon.Accounts

// A backend's setup guide as a tinted panel: a header that folds it, and while unfolded the
// summary and the numbered steps, each with its link when it has one.
Rectangle {
    id: root

    property SetupGuideModel guide

    implicitWidth: column.implicitWidth + 28
    implicitHeight: column.implicitHeight + 28
    radius: 10
    antialiasing: true
    color: Theme.withOpacity(Theme.accent, 0.07)

    ColumnLayout {
        id: column

        anchors {
            fill: parent
            margins: 14
        }
        spacing: 8

        T.AbstractButton {
            objectName: "header"
            Layout.fillWidth: true
            implicitWidth: implicitContentWidth
            implicitHeight: implicitContentHeight
            onClicked: root.guide.toggle()

            FocusRing {
                cornerRadius: 4
            }

            contentItem: RowLayout {
                spacing: 8

                SymbolImage {
                    name: "info.circle"
                    color: Theme.accent
                }

                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: root.guide ? root.guide.title : ""
                    textFormat: Text.PlainText
                    font.family: Theme.font.body.family
                    font.pixelSize: Theme.font.body.pixelSize
                    font.weight: Font.Medium
                    color: Theme.primary
                }

                SymbolImage {
                    objectName: "chevron"
                    name: "chevron.right"
                    color: Theme.secondary
                    pointSize: 10
                    rotation: root.guide && root.guide.expanded ? 90 : 0

                    Behavior on rotation {
                        NumberAnimation {
                            duration: 150
                            easing.type: Easing.InOutQuad
                        }
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "body"
            visible: root.guide ? root.guide.expanded : false
            Layout.fillWidth: true
            Layout.leftMargin: 2
            spacing: 14

            Text {
                objectName: "summary"
                Layout.fillWidth: true
                text: root.guide ? root.guide.summary : ""
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
            }

            Repeater {
                model: root.guide ? root.guide.steps : []

                RowLayout {
                    id: step

                    required property int index
                    required property var modelData

                    objectName: "step" + modelData.number
                    Layout.fillWidth: true
                    spacing: 8

                    Rectangle {
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 17
                        implicitHeight: 17
                        radius: 8.5
                        antialiasing: true
                        color: Theme.withOpacity(Theme.accent, 0.15)

                        Text {
                            objectName: "number"
                            anchors.centerIn: parent
                            text: step.modelData.number
                            textFormat: Text.PlainText
                            font.family: Theme.font.caption.family
                            font.pixelSize: Theme.font.caption.pixelSize
                            font.weight: Font.DemiBold
                            color: Theme.accent
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 3

                        Text {
                            objectName: "stepTitle"
                            Layout.fillWidth: true
                            text: step.modelData.title
                            textFormat: Text.PlainText
                            font.family: Theme.font.body.family
                            font.pixelSize: Theme.font.body.pixelSize
                            font.weight: Font.Medium
                            color: Theme.primary
                            wrapMode: Text.Wrap
                        }

                        Text {
                            objectName: "detail"
                            Layout.fillWidth: true
                            text: step.modelData.detail
                            textFormat: Text.PlainText
                            font: Theme.font.caption
                            color: Theme.secondary
                            wrapMode: Text.Wrap
                        }

                        T.AbstractButton {
                            id: link

                            objectName: "link"
                            visible: step.modelData.linkLabel !== ""
                            Layout.topMargin: 1
                            implicitWidth: implicitContentWidth
                            implicitHeight: implicitContentHeight
                            hoverEnabled: true
                            onClicked: root.guide.openLink(step.index)

                            FocusRing {
                                cornerRadius: 4
                            }

                            contentItem: RowLayout {
                                spacing: 4

                                SymbolImage {
                                    name: "arrow.up.forward.square"
                                    color: Theme.accent
                                    pointSize: Theme.font.caption.pixelSize
                                }

                                Text {
                                    objectName: "linkLabel"
                                    text: step.modelData.linkLabel
                                    textFormat: Text.PlainText
                                    font.family: Theme.font.caption.family
                                    font.pixelSize: Theme.font.caption.pixelSize
                                    font.underline: link.hovered
                                    color: Theme.accent
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
