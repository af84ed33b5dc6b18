import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Zephrilon.Canvas
import Zephrilon.Design

// The one-line status bar at the canvas's foot: the service, the transfers, a copy or move
// between drives (or else the notice with its dismiss button), then at the right edge the bytes
// on this computer and "Offline".
Rectangle {
    id: root

    required property StatusStripViewModel viewModel

    implicitHeight: row.implicitHeight + 14
    color: Theme.material

    Rectangle {
        objectName: "divider"
        width: parent.width
        height: 1
        color: Theme.withOpacity(Theme.primary, 0.08)
    }

    RowLayout {
        id: row

        anchors {
            fill: parent
            leftMargin: 22
            rightMargin: 22
            topMargin: 7
            bottomMargin: 7
        }
        spacing: 14

        RowLayout {
            spacing: 6

            Rectangle {
                objectName: "serviceDot"
                implicitWidth: 6
                implicitHeight: 6
                radius: 3
                antialiasing: true
                color: root.viewModel.serviceDot
            }

            Text {
                objectName: "serviceLabel"
                text: root.viewModel.serviceLabel
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
            }
        }

        Text {
            visible: summary.visible
            text: "·"
            font: Theme.font.caption
            color: Theme.tertiary
        }

        Text {
            id: summary

            objectName: "summary"
            visible: text !== ""
            text: root.viewModel.summary
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.accent
        }

        Text {
            visible: crossCloud.visible || notice.visible
            text: "·"
            font: Theme.font.caption
            color: Theme.tertiary
        }

        // A transfer between drives: a spinner, or how far it is once its size is known.
        RowLayout {
            id: crossCloud

            objectName: "crossCloud"
            visible: root.viewModel.crossCloudText !== ""
            Layout.fillWidth: true
            // In whole pixels, as the layout hands them out: a fraction less would cut the text.
            Layout.preferredWidth: Math.ceil(crossCloudText.implicitWidth) + 18
            Layout.maximumWidth: Math.ceil(crossCloudText.implicitWidth) + 18
            spacing: 6

            Item {
                implicitWidth: 12
                implicitHeight: 12

                Spinner {
                    objectName: "spinner"
                    anchors.fill: parent
                    visible: root.viewModel.crossCloudFraction < 0
                    running: visible
                    color: Theme.secondary
                }

                Shape {
                    objectName: "progress"
                    anchors.fill: parent
                    visible: root.viewModel.crossCloudFraction >= 0
                    antialiasing: true

                    ShapePath {
                        strokeWidth: 2
                        strokeColor: Theme.withOpacity(Theme.primary, 0.12)
                        fillColor: "transparent"

                        PathAngleArc {
                            centerX: 6
                            centerY: 6
                            radiusX: 5
                            radiusY: 5
                            sweepAngle: 360
                        }
                    }

                    ShapePath {
                        strokeWidth: 2
                        strokeColor: Theme.accent
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap

                        PathAngleArc {
                            objectName: "progressArc"
                            centerX: 6
                            centerY: 6
                            radiusX: 5
                            radiusY: 5
                            startAngle: -90
                            sweepAngle: 360 * Math.max(0, root.viewModel.crossCloudFraction)
                        }
                    }
                }
            }

            Text {
                id: crossCloudText

                objectName: "crossCloudText"
                Layout.fillWidth: true
                text: root.viewModel.crossCloudText
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.accent
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        RowLayout {
            id: notice

            objectName: "notice"
            visible: !crossCloud.visible && root.viewModel.notice !== ""
            Layout.fillWidth: true
            Layout.maximumWidth: Math.ceil(noticeText.implicitWidth) + 20
            spacing: 6

            Text {
                id: noticeText

                objectName: "noticeText"
                Layout.fillWidth: true
                text: root.viewModel.notice
                textFormat: Text.PlainText
                font: Theme.font.caption
                color: Theme.secondary
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Item {
                objectName: "dismissNotice"
                implicitWidth: 14
                implicitHeight: 14
                activeFocusOnTab: true
                Keys.onPressed: event => dismissRing.press(event)

                FocusRing {
                    id: dismissRing

                    spread: 1
                    cornerRadius: 7
                    action: () => root.viewModel.dismissNotice()
                }

                SymbolImage {
                    anchors.centerIn: parent
                    name: "xmark.circle.fill"
                    pointSize: 9
                    color: Theme.tertiary
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: root.viewModel.dismissNotice()
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }

        Text {
            objectName: "storage"
            visible: text !== ""
            text: root.viewModel.storageText
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.secondary
        }

        Text {
            objectName: "offline"
            visible: root.viewModel.offline
            text: root.viewModel.offlineText
            font: Theme.font.caption
            color: Theme.warn
        }
    }
}
