#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWindow>
#include <functional>
#include <memory>

namespace zephrilon::fixtures {

// One offscreen window showing one QML item, for the tests of views. A test program that links
// this fixture runs on a QApplication (as the app does: its tray menu is a widget) with
// QT_QPA_PLATFORM=offscreen and QT_QUICK_BACKEND=software, whatever the environment says, so it
// needs no display (a child run on an XDisplay uses that display instead).
//
// The scene's engine has the Zephrilon.Design module installed. Every warning logged while the
// scene lives (QML errors and warnings, binding loops, images that fail to load, the
// application's own warnings) fails the test when the scene ends, unless the test announced it
// with expectWarning(). Scenes may overlap; a warning counts against the scene that ends first.
//
// Windows the item makes itself (a sheet, an alert, a panel) are watched the same way while the
// scene lives, and can be searched, clicked and captured too.
class QmlScene {
public:
    // The window shows `background` around and behind the item, `margin` pixels wide on every
    // side: room for shadows, and for the pointer to leave the item.
    explicit QmlScene(const QColor& background = Qt::white, int margin = 0);
    ~QmlScene();
    QmlScene(const QmlScene&) = delete;
    QmlScene& operator=(const QmlScene&) = delete;

    // Creates `type` of the QML module `module` ("Zephrilon.Design", "StatusPill") with these
    // initial property values, as the window's content. A width or height of `size` that is 0
    // takes the item's implicit one (a height after the width is set, for text that wraps).
    // Null, with the test failed, when the item cannot be created.
    QQuickItem* load(const QString& module, const QString& type, const QVariantMap& properties = {},
                     QSize size = {});
    // The same for a QML document given as text.
    QQuickItem* loadSource(const QByteArray& document, const QVariantMap& properties = {},
                           QSize size = {});

    QQmlEngine& engine() { return *engine_; }
    QQuickWindow& window() { return *window_; }
    QQuickItem* root() const { return root_; }

    // The object named `objectName` under the content (popups, and the items that views and
    // repeaters make, included), or null with the test failed.
    template <typename T = QQuickItem>
    T* find(const QString& objectName) const {
        T* found = qobject_cast<T*>(search(root_, objectName, &T::staticMetaObject));
        if (!found) {
            reportMissing(objectName);
        }
        return found;
    }
    // The same in another window.
    template <typename T = QQuickItem>
    static T* find(const QWindow& window, const QString& objectName) {
        T* found = qobject_cast<T*>(search(&window, objectName, &T::staticMetaObject));
        if (!found) {
            reportMissing(objectName);
        }
        return found;
    }
    // The first object of that name and type under `root`, by its children and, for items, by
    // its child items; null when there is none.
    static QObject* search(const QObject* root, const QString& objectName, const QMetaObject* type);

    // Fits the window to the item again (its implicit size may have changed), lays out and
    // renders it now.
    QImage grab();
    // grab(), also written to <build>/screenshots/<name>.png for a reviewer to look at.
    QImage screenshot(const QString& name);
    // Another window, rendered now and written there too.
    static QImage screenshot(QQuickWindow& window, const QString& name);
    // Where a screenshot called `name` goes, for one taken by other means (of an X display).
    static QString screenshotFile(const QString& name);

    // A left click at the item's centre, in whichever window shows it (after fitting the
    // scene's own).
    void click(QQuickItem* item);
    // Moves the pointer to the item's centre, or to the window's left edge (outside the content
    // when the scene has a margin).
    void hover(QQuickItem* item);
    void unhover();

    // Processes events until `condition` holds; false when it still does not after 60 s.
    bool waitUntil(const std::function<bool()>& condition);

    // One warning matching `pattern` is part of the test: logging it does not fail the test, not
    // logging it by the end of the scene does.
    void expectWarning(const QRegularExpression& pattern);

private:
    QQuickItem* create(const QByteArray& document, const QVariantMap& properties, QSize size);
    void fit();
    static void reportMissing(const QString& objectName);
    static QImage save(const QImage& image, const QString& name);

    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    int margin_;
    QSize size_;
    QQuickItem* root_ = nullptr;
};

// Types the text into the window's focused item, one key press per character (QTest's
// keyClicks takes widgets only).
void keyClicks(QWindow& window, const QString& text);

}  // namespace zephrilon::fixtures
