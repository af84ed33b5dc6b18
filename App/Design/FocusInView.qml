import QtQuick

// Keeps the keyboard focus in view in a long form: when Tab (or anything else) gives the focus
// to an item that `flickable` holds but shows only in part, the flickable scrolls just enough
// to show it whole, with `margin` around it.
Item {
    id: root

    required property Flickable flickable
    property real margin: 22
    readonly property Item focused: Window.activeFocusItem

    onFocusedChanged: {
        const content = flickable ? flickable.contentItem : null;
        let up = focused;
        while (up && up !== content)
            up = up.parent;
        if (!up)
            return;
        const top = focused.mapToItem(content, 0, 0).y - margin;
        const bottom = top + focused.height + 2 * margin;
        const most = Math.max(0, flickable.contentHeight - flickable.height);
        if (top < flickable.contentY)
            flickable.contentY = Math.max(0, top);
        else if (bottom > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(most, bottom - flickable.height);
    }
}
