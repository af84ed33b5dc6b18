/*
 * Runs Qt Quick benchmarks offscreen and times them. runViewBench sets up the environment and the
 * application around a run callback, showItem builds a QML type into a window, and waitUntil and
 * idleFor turn the event loop. FrameLog pairs each UpdateRequest with the next afterRendering to
 * record a frame's start and end. MainThreadWatch keeps the widest gap between ticks of a 1 ms
 * timer, and both classes report milliseconds read from nanosecond clocks.
 */
#include "ViewBenchSupport.h"

#include "BenchHome.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace zephrilon::bench {

int runViewBench(int argc, char** argv, const std::function<void(const QStringList&)>& run) {
    const BenchHome home;
    // These are set before the QApplication exists, because the platform plugin is chosen when it
    // is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    const QApplication app(argc, argv);
    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    int status = 0;
    try {
        run(QCoreApplication::arguments());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return status;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    // The first three space-separated fields hold the 1, 5 and 15 minute averages.
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

double median(QList<double> values) {
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    // An odd count takes the middle value, and an even count averages the two around it: {4, 1, 3,
    // 2} sorts to {1, 2, 3, 4} and gives (2 + 3) / 2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QQuickItem* showItem(QQmlEngine& engine, QQuickWindow& window, const QString& module,
                     const QString& type, const QVariantMap& properties, QSize size) {
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import %1\n%2 {}\n").arg(module, type).toUtf8(),
                      QUrl(QStringLiteral("file:///bench.qml")));
    auto* item = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
    if (!item) {
        throw std::runtime_error("cannot make " + type.toStdString() + ": " +
                                 component.errorString().toStdString());
    }
    // setParent ties the item's lifetime to the content item, while setParentItem places it in the
    // visual tree.
    item->setParent(window.contentItem());
    item->setParentItem(window.contentItem());
    item->setSize(size);
    window.resize(size);
    window.show();
    return item;
}

namespace {

// Turns the event loop for up to that long, waiting for events.
void turnFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

void waitUntil(const std::function<bool()>& done, const char* what, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) {
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        }
        turnFor(1);
    }
}

void idleFor(int milliseconds) {
    turnFor(milliseconds);
}

FrameLog::FrameLog(QQuickWindow& window, const QElapsedTimer& clock) : clock_(clock) {
    window.installEventFilter(this);
    connect(
        &window, &QQuickWindow::afterRendering, this,
        [this] {
            const double now = double(clock_.nsecsElapsed()) / 1e6;
            // A frame with no UpdateRequest seen since the last one begins and ends at the same
            // moment. began_ is cleared so the next request starts afresh.
            frames_.append({began_ < 0 ? now : began_, now});
            began_ = -1;
        },
        Qt::DirectConnection);
}

bool FrameLog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) {
        began_ = double(clock_.nsecsElapsed()) / 1e6;
    }
    return QObject::eventFilter(watched, event);
}

FrameLog::Frame FrameLog::awaitFrameAfter(double after) {
    const auto found = [&] {
        return std::find_if(frames_.cbegin(), frames_.cend(),
                            [after](const Frame& frame) { return frame.ended > after; });
    };
    waitUntil([&] { return found() != frames_.cend(); }, "a frame");
    return *found();
}

MainThreadWatch::MainThreadWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    clock_.start();
    timer_.start();
    reset();
}

void MainThreadWatch::reset() {
    last_ = clock_.nsecsElapsed();
    longest_ = 0;
}

void MainThreadWatch::tick() {
    const qint64 now = clock_.nsecsElapsed();
    // Each timeout is compared with the previous tick, so a 40 ms block of the loop shows as a gap
    // of about 40 ms.
    longest_ = std::max(longest_, now - last_);
    last_ = now;
}

}  // namespace zephrilon::bench
