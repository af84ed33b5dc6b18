import QtQuick
import QtQuick.Layouts
import Zephrilon.Accounts

// The secondary options of a drive form, 22 apart, shown while `shown`: they come out and fold
// away with the same 0.15 s ease-in-out as the chevron of the row that toggles them.
Item {
    id: root

    property OptionFieldsModel fields
    property bool shown: false
    // How far out the options are, 0 (folded away) to 1.
    property real reveal: shown ? 1 : 0

    implicitHeight: Math.round(column.implicitHeight * reveal)
    visible: reveal > 0
    opacity: reveal
    clip: true

    Behavior on reveal {
        NumberAnimation {
            duration: 150
            easing.type: Easing.InOutQuad
        }
    }

    ColumnLayout {
        id: column

        width: root.width
        spacing: 22

        // Made as soon as they are asked for, before the first frame of the reveal, so making
        // them does not eat into its 0.15 s.
        Repeater {
            model: (root.shown || root.reveal > 0) && root.fields ? root.fields.secondaryFields
                                                                  : null

            OptionField {
                Layout.fillWidth: true
                fields: root.fields
            }
        }
    }
}
