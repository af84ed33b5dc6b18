#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "Shared/Rclone/Provider.h"

namespace zephrilon::fixtures {

// An essential text option of this name.
inline Provider::Option option(const QString& name) {
    Provider::Option made;
    made.name = name;
    return made;
}

// `count` examples "v1", "v2"... with helps "Example 1", "Example 2"...
inline QList<Provider::Example> examples(int count) {
    QList<Provider::Example> made;
    for (int index = 1; index <= count; ++index) {
        made.append({QStringLiteral("v%1").arg(index), QStringLiteral("Example %1").arg(index)});
    }
    return made;
}

inline QStringList names(const QList<Provider::Option>& options) {
    QStringList listed;
    for (const Provider::Option& option : options) {
        listed.append(option.name);
    }
    return listed;
}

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

// Scrolls the nearest flickable that holds the item so that the item shows near its top.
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

// Types the text into the window's focused item, one key press per character (QTest's
// keyClicks takes widgets only).
inline void keyClicks(QWindow& window, const QString& text) {
    for (const QChar character : text) {
        QTest::keyClick(&window, character.toLatin1());
    }
}

// Takes the place of the desktop's handlers of file, http and https addresses while it lives:
// what the app opens is recorded, and nothing starts a browser or a file manager.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    OpenedUrls() {
        for (const char* scheme : schemes) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~OpenedUrls() override {
        for (const char* scheme : schemes) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }

    const QList<QUrl>& urls() const { return urls_; }

public slots:
    void open(const QUrl& url) { urls_.append(url); }

private:
    static constexpr const char* schemes[] = {"file", "http", "https"};
    QList<QUrl> urls_;
};

}  // namespace zephrilon::fixtures
