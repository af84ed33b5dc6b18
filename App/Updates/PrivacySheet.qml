import QtQuick
import QtQuick.Layouts
import Zephrilon.Design
import Zephrilon.Updates

// The privacy screen as a sheet of a main window, 620 by 620, closed by "Done" (or Return),
// which emits done().
Item {
    id: root

    required property PrivacyViewModel viewModel

    signal done()

    implicitWidth: 620
    implicitHeight: 620
    focus: true
    Keys.onReturnPressed: root.done()
    Keys.onEnterPressed: root.done()

    PaneBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PrivacyView {
            objectName: "privacy"
            Layout.fillWidth: true
            Layout.fillHeight: true
            viewModel: root.viewModel
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.withOpacity(Theme.primary, 0.12)
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14

            Item {
                Layout.fillWidth: true
            }

            ActionButton {
                objectName: "done"
                text: root.viewModel.doneTitle
                prominent: true
                onClicked: root.done()
            }
        }
    }
}
