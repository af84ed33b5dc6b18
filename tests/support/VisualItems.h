#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>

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

}  // namespace zephrilon::fixtures
