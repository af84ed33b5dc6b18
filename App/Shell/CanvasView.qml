import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Zephrilon.Accounts
import Zephrilon.Agent
import Zephrilon.Canvas
import Zephrilon.Design
import Zephrilon.Shell
import Zephrilon.Updates

// The whole content of a main window: the canvas column (title bar, banners, the drive grid
// with its Add tile and the capability cards, the status strip), the inspector of the selected
// drive on the right, the command bar floating over everything, and the window's sheets and
// alert. The parts that other views provide stand in named slots below.
Item {
    id: root

    required property CanvasViewModel viewModel
    required property AppMenu appMenu

    // The window the alert goes over: the sheet shown last, else the main window.
    function topmostWindow() {
        let topmost = null;
        for (const slot of [addAccountSheet, privacySheet, agentsSheet, duplicatesSheet,
                            encryptedSheet, editSheet, onboardingSheet, updateRequiredSheet]) {
            if (slot.window && (topmost === null || slot.shownAt > topmost.shownAt))
                topmost = slot;
        }
        return topmost ? topmost.window : root.Window.window;
    }

    implicitWidth: 1040
    implicitHeight: 660

    Component.onCompleted: viewModel.appeared()

    PaneBackground {
        anchors.fill: parent
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // The canvas column.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The title bar: its content, then the app menu at the trailing end.
            RowLayout {
                objectName: "titleBar"
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                Layout.topMargin: 14
                Layout.bottomMargin: 8
                spacing: 14

                // The title bar's content (name, headline, search, toolbar icons).
                TitleBar {
                    id: titleBarContent

                    objectName: "titleBarContent"
                    Layout.fillWidth: true
                    viewModel: root.viewModel.titleBar
                    inspectorVisible: root.viewModel.inspectorVisible
                    onSearchRequested: root.viewModel.showingCommandBar = true
                    onDuplicatesRequested: root.viewModel.showingDuplicates = true
                    onEncryptedRequested: root.viewModel.showingEncrypted = true
                    onAgentsRequested: root.viewModel.showingAgents = true
                    onPrivacyRequested: root.viewModel.showingPrivacy = true
                    onInspectorToggled: root.viewModel.toggleInspector()
                }

                AppMenuButton {
                    objectName: "appMenuButton"
                    appMenu: root.appMenu
                }
            }

            // The banners: the leftover-folder banner, the drive-list notice, the update bar.
            ColumnLayout {
                id: banners

                objectName: "banners"
                Layout.fillWidth: true
                Layout.fillHeight: false
                spacing: 0

                StaleFolderBanner {
                    objectName: "staleFolderBanner"
                    Layout.fillWidth: true
                    visible: root.viewModel.titleBar.bannerShown
                    viewModel: root.viewModel.titleBar
                }

                DrivesNoticeBar {
                    objectName: "drivesNoticeBar"
                    Layout.fillWidth: true
                    visible: root.viewModel.titleBar.drivesNotice !== ""
                    viewModel: root.viewModel.titleBar
                }

                KeptContentBar {
                    objectName: "keptContentBar"
                    Layout.fillWidth: true
                    visible: root.viewModel.titleBar.keptContent.length > 0
                    viewModel: root.viewModel.titleBar
                }

                UpdateBar {
                    objectName: "updateBar"
                    Layout.fillWidth: true
                    visible: root.viewModel.titleBar.updateShown
                    viewModel: root.viewModel.titleBar
                }
            }

            // The drive grid: one tile per drive, then the Add tile; the capability cards below.
            // Columns between 190 and 260 wide, 14 apart, as many as fit. Each cell holds its
            // tile and the space after it, so the right margin is that much narrower.
            GridView {
                id: grid

                objectName: "driveGrid"

                readonly property int tileHeight: 152
                readonly property real available: width - 44
                readonly property int columns: Math.max(1, Math.floor((available + 14) / (190 + 14)))
                readonly property int tileWidth: Math.min(260, Math.floor(
                                                              (available - (columns - 1) * 14)
                                                              / columns))

                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                leftMargin: 22
                rightMargin: 22 - 14
                topMargin: 22
                bottomMargin: 22
                cellWidth: tileWidth + 14
                cellHeight: tileHeight + 14
                boundsBehavior: Flickable.StopAtBounds
                model: root.viewModel.tiles

                // Made as their cells scroll into view.
                delegate: Loader {
                    id: cell

                    required property int index
                    required property var model

                    width: grid.tileWidth
                    height: grid.tileHeight
                    sourceComponent: cell.model.isAddTile ? addTile : driveTile
                    // The cards follow the tiles in the Tab order, as they do on screen: the
                    // footer goes back to the end of the grid's items after each tile made.
                    Component.onCompleted: {
                        const cards = grid.footerItem;
                        if (cards) {
                            cards.parent = null;
                            cards.parent = grid.contentItem;
                        }
                    }

                    Component {
                        id: driveTile

                        DriveTile {
                            objectName: "tile-" + cell.index
                            displayName: cell.model.displayName
                            symbol: cell.model.symbol
                            tint: cell.model.tint
                            kindLabel: cell.model.kindLabel
                            encrypted: cell.model.encrypted
                            footer: cell.model.footer
                            footerText: cell.model.footerText
                            footerSymbol: cell.model.footerSymbol
                            footerColor: cell.model.footerColor
                            share: cell.model.share
                            ringText: cell.model.ringText
                            selected: cell.model.domainIdentifier
                                      === root.viewModel.selectedIdentifier
                            action: () => root.viewModel.select(cell.model.domainIdentifier)
                        }
                    }

                    Component {
                        id: addTile

                        AddTile {
                            objectName: "addTile"
                            text: root.viewModel.addTileText
                            action: () => root.viewModel.addDrive()
                        }
                    }
                }

                // The capability cards, while there are drives.
                footer: Item {
                    width: grid.available
                    height: root.viewModel.hasDrives ? cards.implicitHeight + 8 : 0

                    CapabilityRow {
                        id: cards

                        objectName: "capabilityCards"
                        y: 8
                        width: parent.width
                        visible: root.viewModel.hasDrives
                        viewModel: root.viewModel.capabilities
                        onAddEncrypted: root.viewModel.showingEncrypted = true
                        onOpenAgents: root.viewModel.showingAgents = true
                        onFindDuplicates: root.viewModel.showingDuplicates = true
                    }
                }

                ScrollBar.vertical: PaneScrollBar {
                    overflow: grid.contentHeight + grid.topMargin + grid.bottomMargin - grid.height
                }
            }

            StatusStrip {
                id: statusStrip

                objectName: "statusStrip"
                Layout.fillWidth: true
                viewModel: root.viewModel.statusStrip
            }
        }

        // The inspector, beside a selected drive while the setting shows it. It moves in from
        // the trailing edge and fades in.
        Item {
            id: inspectorColumn

            objectName: "inspectorColumn"
            readonly property real shownWidth: 321

            Layout.fillHeight: true
            Layout.preferredWidth: root.viewModel.inspectorShown ? shownWidth : 0
            clip: true

            Behavior on Layout.preferredWidth {
                Spring {
                    response: 0.34
                    dampingFraction: 0.82
                }
            }

            Rectangle {
                objectName: "inspectorDivider"
                width: 1
                height: parent.height
                color: Theme.withOpacity(Theme.primary, 0.1)
            }

            // The inspector of the selected drive.
            InspectorView {
                id: inspector

                objectName: "inspector"
                x: 1
                width: 320
                height: parent.height
                opacity: Math.max(0, Math.min(1, inspectorColumn.width / inspectorColumn.shownWidth))
                // Closed, it is out of the Tab order as it is out of sight.
                visible: inspectorColumn.width > 0
                viewModel: root.viewModel.inspector
            }
        }
    }

    // The command bar over a dimmed window; a tap on the dimming closes it.
    Item {
        id: commandBarOverlay

        objectName: "commandBarOverlay"
        anchors.fill: parent
        opacity: root.viewModel.showingCommandBar ? 1 : 0
        visible: opacity > 0.01

        Behavior on opacity {
            Spring {
                response: 0.24
                dampingFraction: 0.85
            }
        }

        Rectangle {
            objectName: "dimming"
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.18)

            TapHandler {
                onTapped: root.viewModel.showingCommandBar = false
            }
        }

        // The command bar, made afresh each time it shows.
        Loader {
            id: commandBar

            objectName: "commandBar"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 90
            width: 560
            active: root.viewModel.showingCommandBar
            sourceComponent: CommandBar {
                model: root.viewModel.model
            }
        }

        Connections {
            target: commandBar.item ? commandBar.item.bar : null

            function onCloseRequested() {
                root.viewModel.showingCommandBar = false;
            }

            function onSelectDrive(domainIdentifier) {
                root.viewModel.select(domainIdentifier);
            }

            function onAddDrive() {
                root.viewModel.addDrive();
            }

            function onShowPrivacy() {
                root.viewModel.showingPrivacy = true;
            }

            function onFindDuplicates() {
                root.viewModel.showingDuplicates = true;
            }

            function onAddEncrypted() {
                root.viewModel.showingEncrypted = true;
            }
        }
    }

    // The window's shortcuts; they act while the main window itself has the focus.
    Shortcut {
        sequence: "Ctrl+K"
        onActivated: root.viewModel.toggleCommandBar()
    }

    Shortcut {
        sequence: "Ctrl+N"
        onActivated: root.viewModel.addDrive()
    }

    Shortcut {
        sequence: "Ctrl+Alt+I"
        onActivated: root.viewModel.toggleInspector()
    }

    // The sheets, one per flag. A slot without a sheet yet puts its flag down at once.

    // The add-a-drive sheet.
    SheetSlot {
        id: addAccountSheet

        objectName: "addAccountSheet"
        presented: root.viewModel.addingAccount
        onDismissed: root.viewModel.addingAccount = false
        sheet: Component {
            AddDriveSheet {
                model: root.viewModel.model
            }
        }
    }

    // The privacy sheet.
    SheetSlot {
        id: privacySheet

        objectName: "privacySheet"
        presented: root.viewModel.showingPrivacy
        onDismissed: root.viewModel.showingPrivacy = false
        sheet: Component {
            PrivacySheet {
                viewModel: root.viewModel.makePrivacy(this)
            }
        }
    }

    // The Agent Access window.
    SheetSlot {
        id: agentsSheet

        objectName: "agentsSheet"
        presented: root.viewModel.showingAgents
        onDismissed: root.viewModel.showingAgents = false
        sheet: Component {
            AgentAccessWindow {
                model: root.viewModel.model
            }
        }
    }

    // The duplicates sheet.
    SheetSlot {
        id: duplicatesSheet

        objectName: "duplicatesSheet"
        presented: root.viewModel.showingDuplicates
        onDismissed: root.viewModel.showingDuplicates = false
        sheet: Component {
            DuplicatesSheet {
                model: root.viewModel.model
            }
        }
    }

    // The encrypted-drive sheet.
    SheetSlot {
        id: encryptedSheet

        objectName: "encryptedSheet"
        presented: root.viewModel.showingEncrypted
        onDismissed: root.viewModel.showingEncrypted = false
        sheet: Component {
            EncryptedDriveSheet {
                model: root.viewModel.model
            }
        }
    }

    // The edit-drive sheet of the drive in the inspector.
    SheetSlot {
        id: editSheet

        objectName: "editSheet"
        presented: root.viewModel.inspector.editing
        onDismissed: root.viewModel.inspector.editing = false
        sheet: Component {
            EditDriveSheet {
                model: root.viewModel.model
                domainIdentifier: root.viewModel.inspector.domainIdentifier
            }
        }
    }

    // Onboarding, while it is not done. Closing it in any way marks it done.
    SheetSlot {
        id: onboardingSheet

        objectName: "onboardingSheet"
        presented: root.viewModel.showingOnboarding
        onDismissed: root.viewModel.showingOnboarding = false
        sheet: Component {
            OnboardingSheet {
                viewModel: root.viewModel.makeOnboarding(this)
            }
        }
    }

    // While an update is required: a sheet that refuses every way of closing it, above the
    // onboarding sheet when both are up.
    SheetSlot {
        id: updateRequiredSheet

        objectName: "updateRequiredSheet"
        presented: root.viewModel.updateRequired
        closable: false
        sheet: Component {
            UpdateRequiredView {
                viewModel: root.viewModel.makeUpdateRequired(this)
            }
        }
    }

    Connections {
        target: onboardingSheet

        function onLoaded() {
            if (updateRequiredSheet.window) {
                updateRequiredSheet.window.raise();
                updateRequiredSheet.shownAt = Date.now();
            }
        }
    }

    // The alert, while the model has an error: over the topmost window of this main window, so
    // a failure inside a sheet shows at once.
    Loader {
        id: alert

        objectName: "alert"
        readonly property Window window: item

        active: root.viewModel.showingAlert
        // Over the window on top when it appears.
        onLoaded: {
            item.transientParent = root.topmostWindow();
            item.show();
        }

        sourceComponent: AlertWindow {
            heading: root.viewModel.alertTitle
            message: root.viewModel.alertMessage
            buttonText: root.viewModel.alertButton
            onDismissed: root.viewModel.dismissAlert()
        }
    }
}
