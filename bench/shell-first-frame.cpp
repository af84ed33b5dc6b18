// The main window's first frame at launch: from the moment the app makes its model until the
// main window has drawn, with ten drives and the background service running (the start-up
// follows that frame, as in the app), beside an empty QQuickWindow of the same size drawing its
// first frame in the same program. Offscreen, with Qt Quick's software renderer.
// Target: under 300 ms.
//
//   shell-first-frame [rounds]
//
// The rounds (default 10) alternate the two; the first of each is printed on its own (what a
// launch pays once per process: QML types, fonts, icons), then the medians of the others.
// Runs in a temporary HOME of its own (secrets in the file store) and needs FUSE and rclone; at
// the end every domain is removed and the service's launch agent unregistered.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickWindow>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "App/Model/AppModel.h"
#include "App/Shell/AppSettings.h"
#include "App/Shell/AppShell.h"
#include "App/Shell/AppStartup.h"
#include "App/Shell/Shell.h"
#include "App/Updates/UpdateService.h"
#include "BenchHome.h"
#include "LaunchedDrives.h"

using namespace zephrilon;

namespace {

// Turns the event loop until the window has shown its first frame; the clock's reading then.
qint64 awaitFirstFrame(QQuickWindow& window, const QElapsedTimer& clock) {
    QEventLoop loop;
    qint64 elapsed = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        elapsed = clock.elapsed();
        loop.quit();
    });
    loop.exec();
    return elapsed;
}

qint64 emptyWindow() {
    QElapsedTimer clock;
    clock.start();
    QQuickWindow window;
    window.resize(1040, 660);
    window.show();
    return awaitFirstFrame(window, clock);
}

qint64 mainWindow() {
    QElapsedTimer clock;
    clock.start();
    AppModel model;
    AppSettings settings;
    AppStartup startup(model);
    UpdateService updates;
    QQmlEngine engine;
    Shell::install(engine);
    AppShell shell(engine, model, settings, startup, updates);
    shell.launch({});
    QQuickWindow* window = shell.recentMainWindow();
    if (!window) {
        throw std::runtime_error("no main window");
    }
    const qint64 elapsed = awaitFirstFrame(*window, clock);
    // The start-up ends before the model goes.
    while (startup.stage() != AppStartup::Stage::finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return elapsed;
}

double median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    return values.size() % 2 ? double(values[middle]) : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::BenchHome home;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : 10;
    int status = 0;
    try {
        const qint64 launched = bench::launchDrives(10);
        std::printf("first launch of the model: %lld ms (service started, 10 drives ready)\n",
                    qlonglong(launched));
        QList<qint64> empty;
        QList<qint64> shell;
        for (int round = 0; round < rounds; ++round) {
            empty.append(emptyWindow());
            shell.append(mainWindow());
        }
        std::printf("first round:  empty window %lld ms, main window %lld ms\n",
                    qlonglong(empty.first()), qlonglong(shell.first()));
        const double emptyMedian = median(empty.mid(1));
        const double shellMedian = median(shell.mid(1));
        std::printf(
            "later rounds: empty window %.1f ms, main window %.1f ms (medians of %lld), "
            "ratio %.1f\n",
            emptyMedian, shellMedian, qlonglong(rounds - 1),
            emptyMedian > 0 ? shellMedian / emptyMedian : 0.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    bench::stopDrives();
    return status;
}
