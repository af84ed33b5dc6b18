// Forgetting a removed drive of 250,250 catalogued rows (a folder of 250 folders of 1,000 files,
// beside a second drive of as many): Catalog::removeDomain on the main thread, the same on a
// pool thread as the model runs it (startOffThread), each with the longest stretch the main
// thread's event loop did not turn (a 1 ms timer's longest gap), and, for scale,
// Catalog::markDeletedTree of the drive's folder, which tombstones as many rows.

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTimer>
#include <algorithm>

#include "CatalogBenchSupport.h"
#include "Platform/Core/OffThread.h"

namespace zephrilon::bench {
namespace {

const QString removed = QStringLiteral("app.zephrilon.removed");
const QString kept = QStringLiteral("app.zephrilon.kept");
const QString top = QStringLiteral("Top");
constexpr int folders = 250;
constexpr int filesPerFolder = 1'000;
constexpr qint64 rowsPerDrive = 1 + folders + qint64(folders) * filesPerFolder;

// The catalog every iteration starts from, built once and closed (its log checkpointed).
const QString& templateCatalog() {
    static const QString path = [] {
        const QString file = scratchFolder() + QStringLiteral("/two-drives.sqlite");
        Catalog catalog(file);
        Generator generator(5);
        bulkInsert(catalog, 2 * rowsPerDrive, [&](qint64 index) {
            const QString& domain = index < rowsPerDrive ? removed : kept;
            const qint64 at = index % rowsPerDrive;
            if (at == 0) {
                return makeRow(generator, domain, QString(), top, true, 1);
            }
            if (at <= folders) {
                return makeRow(generator, domain, top, QStringLiteral("Folder %1").arg(at), true,
                               2);
            }
            const qint64 file = at - folders - 1;
            const QString folder =
                top + QStringLiteral("/Folder %1").arg(1 + file / filesPerFolder);
            return makeRow(generator, domain, folder,
                           QStringLiteral("%1 %2").arg(generator.name()).arg(file), false, 3);
        });
        return file;
    }();
    return path;
}

// A fresh copy of the template for one iteration.
QString freshCopy() {
    const QString path = scratchFolder() + QStringLiteral("/work.sqlite");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(path + QLatin1String(suffix));
    }
    QFile::copy(templateCatalog(), path);
    return path;
}

// Runs the removal that `start` begins from the main thread's event loop, which turns until it
// has finished; returns the longest the loop went without turning, in milliseconds.
template <typename Start>
qint64 longestBlock(Start start) {
    QEventLoop loop;
    QElapsedTimer sinceTick;
    qint64 gap = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] { gap = std::max(gap, sinceTick.restart()); });
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, [&] {
        sinceTick.start();
        ticks.start(1);
        watcher.setFuture(start());
    });
    loop.exec();
    return std::max(gap, sinceTick.elapsed());
}

template <typename Start>
void measureRemoval(benchmark::State& state, Start start) {
    qint64 longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy();
        state.ResumeTiming();
        const qint64 block = longestBlock([&] { return start(path); });
        state.PauseTiming();
        longest = std::max(longest, block);
        state.ResumeTiming();
    }
    state.counters["main thread's longest block (ms)"] = double(longest);
}

void removeOnMainThread(benchmark::State& state) {
    measureRemoval(state, [](const QString& path) {
        Catalog(path).removeDomain(removed);
        return QtFuture::makeReadyFuture();
    });
}

void removeOnPoolThread(benchmark::State& state) {
    measureRemoval(state, [](const QString& path) {
        return startOffThread([path] { Catalog(path).removeDomain(removed); });
    });
}

void markTreeDeleted(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy();
        state.ResumeTiming();
        Catalog(path).markDeletedTree(removed, top);
    }
}

}  // namespace

BENCHMARK(removeOnMainThread)
    ->Name("forget a drive/250250 rows/removeDomain on the main thread")
    ->Apply(standardSettings);
BENCHMARK(removeOnPoolThread)
    ->Name("forget a drive/250250 rows/removeDomain on a pool thread")
    ->Apply(standardSettings);
BENCHMARK(markTreeDeleted)
    ->Name("forget a drive/250250 rows/markDeletedTree of its folder")
    ->Apply(standardSettings);

}  // namespace zephrilon::bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
