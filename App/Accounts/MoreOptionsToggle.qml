import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Zephrilon.Design

// The row that folds a form's secondary options away: a chevron that points down while
// `expanded`, the title and the number of options behind it. Clicking anywhere on it toggles.
T.AbstractButton {
    id: root

    property bool expanded: false
    property int count: 0
    // "More options" or "Fewer options", as the form's view-model says.
    property string title

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    hoverEnabled: true

    FocusRing {
        cornerRadius: 4
    }

    contentItem: RowLayout {
        spacing: 8

        SymbolImage {
            objectName: "chevron"
            name: "chevron.right"
            color: Theme.primary
            pointSize: 10
            rotation: root.expanded ? 90 : 0

            Behavior on rotation {
                NumberAnimation {
                    duration: 150
                    easing.type: Easing.InOutQuad
                }
            }
        }

        Text {
            objectName: "title"
            text: root.title
            textFormat: Text.PlainText
            font: Theme.font.body
            color: Theme.primary
        }

        Text {
            objectName: "count"
            text: root.count
            textFormat: Text.PlainText
            font: Theme.font.caption
            color: Theme.secondary
        }

        Item {
            Layout.fillWidth: true
        }
    }
}
