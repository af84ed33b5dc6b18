import QtQuick
import QtQuick.Layouts
import Zephrilon.Canvas
import Zephrilon.Design

// The canvas's title bar: the name with its beta badge over the health headline, the search
// pill that opens the command bar, and the five toolbar icons. The canvas acts on its signals.
RowLayout {
    id: root

    required property TitleBarViewModel viewModel
    property bool inspectorVisible: true

    signal searchRequested
    signal duplicatesRequested
    signal encryptedRequested
    signal agentsRequested
    signal privacyRequested
    signal inspectorToggled

    // Below the width everything takes at its ease, the title bar gives way before the canvas
    // does: the headline wraps under the name and the search pill keeps only its symbol.
    readonly property real easyWidth: heading.implicitWidth + spacing * 2 + icons.implicitWidth
                                      + (pill.implicitWidth - pillRow.implicitWidth)
                                      + glass.implicitWidth + pillLabel.implicitWidth
                                      + pillShortcut.implicitWidth + pillRow.spacing * 2
    readonly property bool compact: width < easyWidth

    spacing: 14

    ColumnLayout {
        id: heading

        Layout.fillWidth: true
        Layout.minimumWidth: nameRow.implicitWidth
        spacing: 1

        RowLayout {
            id: nameRow

            spacing: 6

            Text {
                objectName: "name"
                text: "Zephrilon"
                font.pixelSize: 17
                font.bold: true
                color: Theme.primary
            }

            BetaBadge {
                objectName: "betaBadge"
            }
        }

        Text {
            objectName: "headline"
            Layout.fillWidth: true
            text: root.viewModel.headline
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.secondary
        }
    }

    // The search pill.
    Rectangle {
        id: pill

        objectName: "searchPill"
        implicitWidth: pillRow.implicitWidth + 20
        implicitHeight: pillRow.implicitHeight + 10
        radius: height / 2
        antialiasing: true
        color: Theme.withOpacity(Theme.quaternary, 0.4)
        activeFocusOnTab: true
        Keys.onPressed: event => pillRing.press(event)

        FocusRing {
            id: pillRing

            cornerRadius: pill.radius
            action: () => root.searchRequested()
        }

        RowLayout {
            id: pillRow

            anchors.centerIn: parent
            spacing: 5

            SymbolImage {
                id: glass

                name: "magnifyingglass"
                pointSize: 11
                color: Theme.secondary
            }

            Text {
                id: pillLabel

                objectName: "searchLabel"
                visible: !root.compact
                text: qsTr("Search")
                font: Theme.font.caption
                color: Theme.secondary
            }

            Text {
                id: pillShortcut

                objectName: "shortcut"
                visible: !root.compact
                text: "Ctrl+K"
                font.pixelSize: 10
                font.weight: Font.Medium
                color: Theme.tertiary
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: root.searchRequested()
        }
    }

    RowLayout {
        id: icons

        spacing: root.spacing

        ToolbarIcon {
            objectName: "duplicatesIcon"
            symbol: "square.on.square"
            help: qsTr("Find duplicates across your drives")
            action: () => root.duplicatesRequested()
        }

        ToolbarIcon {
            objectName: "encryptedIcon"
            symbol: "lock.shield"
            help: qsTr("Add an encrypted drive")
            action: () => root.encryptedRequested()
        }

        ToolbarIcon {
            objectName: "agentsIcon"
            symbol: root.viewModel.assistantSymbol
            help: qsTr("Assistant access")
            active: root.viewModel.assistantInUse
            action: () => root.agentsRequested()
        }

        ToolbarIcon {
            objectName: "privacyIcon"
            symbol: "hand.raised"
            help: qsTr("Privacy")
            action: () => root.privacyRequested()
        }

        ToolbarIcon {
            objectName: "inspectorIcon"
            symbol: "sidebar.right"
            help: root.viewModel.inspectorHelp(root.inspectorVisible)
            active: root.inspectorVisible
            action: () => root.inspectorToggled()
        }
    }
}
