/*
 * Shows QML items in an offscreen window for view tests and turns unexpected log warnings into
 * test failures. A static initializer makes the test program's application a QApplication on the
 * software Quick backend. The first live scene installs a message handler that fills a shared,
 * mutex-guarded Warnings record, and the last scene to end restores the previous handler. Each
 * scene that ends reports the unexpected warnings gathered so far; the last one also reports
 * expected warnings that were never seen. load and loadSource go through create, which parents the
 * item to the window's content and sizes the window with fit. grab, click and hover refit before
 * they act.
 */
#include "support/QmlScene.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QMutex>
#include <QQmlComponent>
#include <QSet>
#include <QTest>
#include <algorithm>

#include "App/Design/Design.h"
#include "support/TestApplication.h"

namespace zephrilon::fixtures {

namespace {

// The offscreen platform and the software backend go into the environment before QApplication is
// constructed, since Qt reads them at startup.
std::unique_ptr<QCoreApplication> makeGuiApplication(int& argc, char** argv) {
    prepareOffscreenGui();
    qputenv("QT_QUICK_BACKEND", "software");
    return std::make_unique<QApplication>(argc, argv);
}

// Registers the factory during static initialization; the flag itself is never read.
[[maybe_unused]] const bool guiApplication = setApplicationFactory(&makeGuiApplication);

// The warnings logged while a scene lives, and those its test announced.
struct Warnings {
    // Guards the lists, since the handler runs on whichever thread logs.
    QMutex mutex;
    QStringList unexpected;
    // Each pattern absorbs one matching warning and is then removed, so two identical warnings
    // need two patterns.
    QList<QRegularExpression> expected;
    // The handler installed before the first scene; every message is chained to it, and it is
    // reinstalled when the last scene ends.
    QtMessageHandler previous = nullptr;
    // Number of live scenes. Warnings are collected as unexpected only while this is above zero.
    int scenes = 0;
};

// A function-local static, so it is built on first use whatever the order of static
// initialization.
Warnings& warnings() {
    static Warnings shared;
    return shared;
}

// What the offscreen platform says of window-manager features it lacks (raising, size hints,
// keyboard grabs): notes on the test's platform, not on the view.
bool isOffscreenNote(const QString& message) {
    return message.startsWith(QLatin1String("This plugin does not support"));
}

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Warnings& shared = warnings();
    // Debug and info messages and offscreen-platform notes are never judged, but they are still
    // passed on to the previous handler below.
    if (type != QtDebugMsg && type != QtInfoMsg && !isOffscreenNote(message)) {
        const QMutexLocker lock(&shared.mutex);
        // Patterns match against "category: message", e.g. "default: x" for message x in the
        // default category, so an expectation may name the category.
        const QString line = QStringLiteral("%1: %2").arg(QLatin1String(context.category), message);
        const auto match = std::find_if(
            shared.expected.begin(), shared.expected.end(),
            [&](const QRegularExpression& pattern) { return pattern.match(line).hasMatch(); });
        // An expected warning is consumed even when no scene is live.
        if (match != shared.expected.end()) {
            shared.expected.erase(match);
        } else if (shared.scenes > 0) {
            shared.unexpected << line;
        }
    }
    if (shared.previous) {
        shared.previous(type, context, message);
    }
}

}  // namespace

QmlScene::QmlScene(const QColor& background, int margin)
    : engine_(std::make_unique<QQmlEngine>()),
      window_(std::make_unique<QQuickWindow>()),
      margin_(margin) {
    Warnings& shared = warnings();
    // Post-increment: only the scene that takes the count from 0 to 1 installs the handler.
    if (shared.scenes++ == 0) {
        shared.previous = qInstallMessageHandler(recordMessage);
    }
    // Installed before any document is loaded, so loaded documents can import the module.
    Design::install(*engine_);
    window_->setColor(background);
    // Starting size only; fit() resizes the window once an item is loaded.
    window_->resize(200, 100);
}

QmlScene::~QmlScene() {
    // The item is deleted before the window and the engine it was created in.
    delete root_;
    window_.reset();
    engine_.reset();
    Warnings& shared = warnings();
    // Only the last scene restores the handler, because overlapping scenes share one.
    if (--shared.scenes == 0) {
        qInstallMessageHandler(shared.previous);
    }
    const QMutexLocker lock(&shared.mutex);
    // Each ending scene reports and clears every warning gathered so far, so with overlapping
    // scenes the first to end takes them all.
    for (const QString& line : std::as_const(shared.unexpected)) {
        ADD_FAILURE() << "warning logged: " << line.toStdString();
    }
    shared.unexpected.clear();
    // Unmet expectations are checked only when the last scene ends, since a warning may still be
    // logged while another scene lives.
    if (shared.scenes == 0) {
        for (const QRegularExpression& pattern : std::as_const(shared.expected)) {
            ADD_FAILURE() << "expected warning never logged: " << pattern.pattern().toStdString();
        }
        shared.expected.clear();
    }
}

QQuickItem* QmlScene::load(const QString& module, const QString& type,
                           const QVariantMap& properties, QSize size) {
    // Builds a two-line document; e.g. "Zephrilon.Design" and "StatusPill" give "import
    // Zephrilon.Design" followed by "StatusPill {}".
    return create(QStringLiteral("import %1\n%2 {}\n").arg(module, type).toUtf8(), properties,
                  size);
}

QQuickItem* QmlScene::loadSource(const QByteArray& document, const QVariantMap& properties,
                                 QSize size) {
    return create(document, properties, size);
}

QQuickItem* QmlScene::create(const QByteArray& document, const QVariantMap& properties,
                             QSize size) {
    // A non-fatal expectation: loading goes on even when it fails.
    EXPECT_EQ(root_, nullptr) << "one item per scene";
    QQmlComponent component(engine_.get());
    // The file URL gives relative URLs in the document a base and names the document in error
    // messages.
    component.setData(document, QUrl(QStringLiteral("file:///scene.qml")));
    if (!component.isReady()) {
        ADD_FAILURE() << "cannot load the item: " << component.errorString().toStdString();
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(properties);
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        ADD_FAILURE() << "cannot create the item: " << component.errorString().toStdString();
        // The object is not a QQuickItem, and nothing else holds it.
        delete object;
        return nullptr;
    }
    root_ = item;
    // Parented to the content item so that it renders; margin_ offsets it on both axes.
    item->setParentItem(window_->contentItem());
    item->setPosition(QPointF(margin_, margin_));
    window_->show();
    // Waits for the window to be exposed, so the grabs in fit() render real frames.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));

    size_ = size;
    fit();
    return item;
}

void QmlScene::fit() {
    if (!root_) {
        return;
    }
    // Rendering polishes the layouts, which settles implicit sizes: set the width, let a text
    // that wraps find its height, then take the height. Twice, for layouts that depend on both.
    for (int pass = 0; pass < 2; ++pass) {
        window_->grabWindow();
        // A positive width in size_ wins; otherwise the implicit width is rounded up, e.g. 120.3
        // becomes 121.
        const int width = size_.width() > 0 ? size_.width() : qCeil(root_->implicitWidth());
        root_->setWidth(width);
        window_->grabWindow();
        const int height = size_.height() > 0 ? size_.height() : qCeil(root_->implicitHeight());
        root_->setHeight(height);
        // The window is the item plus the margin on each side, with at least one pixel per axis;
        // e.g. 121 by 0 with margin 8 gives 137 by 17.
        const QSize fitted(qMax(width, 1) + 2 * margin_, qMax(height, 1) + 2 * margin_);
        if (window_->size() != fitted) {
            window_->resize(fitted);
        }
    }
}

// Breadth-first search over QObject children, visual child items and a window's content item,
// because an item's visual children need not be its QObject children. The seen set keeps an object
// reachable both ways from being queued twice. The root itself is never tested against the name.
QObject* QmlScene::search(const QObject* root, const QString& objectName, const QMetaObject* type) {
    if (!root) {
        return nullptr;
    }
    QList<const QObject*> queue{root};
    QSet<const QObject*> seen{root};
    while (!queue.isEmpty()) {
        const QObject* object = queue.takeFirst();
        QList<QObject*> next = object->children();
        if (const auto* item = qobject_cast<const QQuickItem*>(object)) {
            for (QQuickItem* child : item->childItems()) {
                next.append(child);
            }
        }
        if (const auto* window = qobject_cast<const QQuickWindow*>(object)) {
            next.append(window->contentItem());
        }
        for (QObject* child : next) {
            if (!child || seen.contains(child)) {
                continue;
            }
            // type->cast accepts subclasses, so asking for QQuickItem finds any item of that name.
            if (child->objectName() == objectName && type->cast(child)) {
                return child;
            }
            seen.insert(child);
            queue.append(child);
        }
    }
    return nullptr;
}

void QmlScene::reportMissing(const QString& objectName) {
    ADD_FAILURE() << "no object named " << objectName.toStdString();
}

QImage QmlScene::grab() {
    fit();
    return window_->grabWindow();
}

// ZEPHRILON_SCREENSHOT_DIR is a compile-time string. The folder is created on each call, which
// does nothing when it already exists.
QString QmlScene::screenshotFile(const QString& name) {
    const QString folder = QStringLiteral(ZEPHRILON_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder + u'/' + name + QStringLiteral(".png");
}

QImage QmlScene::save(const QImage& image, const QString& name) {
    // A failed write only marks the test failed; the image is returned either way.
    EXPECT_TRUE(image.save(screenshotFile(name))) << "cannot write " << name.toStdString();
    return image;
}

QImage QmlScene::screenshot(const QString& name) {
    return save(grab(), name);
}

QImage QmlScene::screenshot(QQuickWindow& window, const QString& name) {
    EXPECT_TRUE(window.isVisible()) << name.toStdString() << " is not showing";
    // Shown, sized and laid out, as the user first sees it.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    // One more round of events lets pending polish and layout finish before the grab.
    QCoreApplication::processEvents();
    return save(window.grabWindow(), name);
}

void QmlScene::click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->window(), nullptr);
    // Only the scene's own window is refitted; any other window is clicked as it stands.
    if (item->window() == window_.get()) {
        fit();
    }
    // The centre in scene coordinates, which for a window's items are window coordinates.
    const QPoint centre =
        item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre);
}

void QmlScene::hover(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    fit();
    const QPoint centre =
        item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    // The move always goes to the scene's own window.
    QTest::mouseMove(window_.get(), centre);
}

void QmlScene::unhover() {
    // Not (0, 0): QTest takes a null point for the window's centre.
    QTest::mouseMove(window_.get(), QPoint(0, 1));
}

bool QmlScene::waitUntil(const std::function<bool()>& condition) {
    // A bound against hanging, for a machine many times overloaded: what is waited for (an
    // animation, the service's answer) comes within a second or two on an idle one.
    return QTest::qWaitFor(condition, 60000);
}

// Appended under the mutex, because the handler reads the list from whichever thread logs.
void QmlScene::expectWarning(const QRegularExpression& pattern) {
    Warnings& shared = warnings();
    const QMutexLocker lock(&shared.mutex);
    shared.expected << pattern;
}

void keyClicks(QWindow& window, const QString& text) {
    // One key click per character, each given as its Latin-1 code.
    for (const QChar character : text) {
        QTest::keyClick(&window, character.toLatin1());
    }
}

}  // namespace zephrilon::fixtures
