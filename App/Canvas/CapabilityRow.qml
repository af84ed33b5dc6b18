import QtQuick
import QtQuick.Layouts
import Zephrilon.Canvas
import Zephrilon.Design

// "More you can do": the three capability cards, as many to a row as fit between 240 and 400
// wide, 14 apart. The canvas acts on the signals.
ColumnLayout {
    id: root

    required property CapabilityRowViewModel viewModel

    signal addEncrypted
    signal openAgents
    signal findDuplicates

    // Columns of at least 240, as many as fit, each at most 400 wide.
    readonly property int columns: Math.max(1, Math.floor((width + 14) / (240 + 14)))
    readonly property real cardWidth: Math.min(400, (width - (columns - 1) * 14) / columns)

    spacing: 8

    Text {
        objectName: "heading"
        text: root.viewModel.heading
        font.pixelSize: 10
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
        color: Theme.tertiary
    }

    Flow {
        objectName: "cards"
        Layout.fillWidth: true
        spacing: 14

        Repeater {
            model: root.viewModel.cards

            CapabilityCard {
                required property var modelData

                objectName: "card-" + modelData.id
                width: root.cardWidth
                symbol: modelData.symbol
                title: modelData.title
                detail: modelData.detail
                actionText: modelData.action
                active: modelData.active
                action: () => {
                    if (modelData.id === "encrypted")
                        root.addEncrypted();
                    else if (modelData.id === "agents")
                        root.openAgents();
                    else
                        root.findDuplicates();
                }
            }
        }
    }
}
