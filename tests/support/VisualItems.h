#pragma once

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QString>
#include <algorithm>

namespace zephrilon::fixtures {

// The item named `objectName` among the visual descendants of `root`, the delegates a view
// made included (they are not QObject children of the view); null when there is none.
inline QQuickItem* visualItem(QQuickItem* root, const QString& objectName) {
    if (!root) {
        return nullptr;
    }
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == objectName) {
            return child;
        }
        if (QQuickItem* found = visualItem(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

// Every such item, in the same order.
inline QList<QQuickItem*> visualItems(QQuickItem* root, const QString& objectName) {
    QList<QQuickItem*> found;
    for (QQuickItem* child : root ? root->childItems() : QList<QQuickItem*>()) {
        if (child->objectName() == objectName) {
            found.append(child);
        }
        found.append(visualItems(child, objectName));
    }
    return found;
}

// Scrolls the flickable that holds the item so that the item shows, near the top.
inline void scrollIntoView(QQuickItem* item) {
    for (QQuickItem* up = item ? item->parentItem() : nullptr; up; up = up->parentItem()) {
        if (up->inherits("QQuickFlickable")) {
            auto* content = up->property("contentItem").value<QQuickItem*>();
            const QPointF top = item->mapToItem(content, QPointF(0, 0));
            const qreal most = std::max(0.0, up->property("contentHeight").toReal() - up->height());
            up->setProperty("contentY", std::clamp(top.y() - 40, 0.0, most));
            return;
        }
    }
}

// The item's rectangle in its window, in whole pixels.
inline QRect sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(item->boundingRect()).toAlignedRect();
}

// The name of the item with the window's keyboard focus, or of the nearest named item that holds
// it; empty when nothing has the focus.
inline QString focusedName(const QQuickWindow& window) {
    for (const QQuickItem* item = window.activeFocusItem(); item; item = item->parentItem()) {
        if (!item->objectName().isEmpty()) {
            return item->objectName();
        }
    }
    return {};
}

}  // namespace zephrilon::fixtures
