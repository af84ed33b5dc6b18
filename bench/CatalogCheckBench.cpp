// The start-up's look through the catalog, over a catalog of 1,000,000 rows of one drive (the
// one catalog_query_bench builds):
//
// - quickCheck: CatalogFile::inspect() of the catalog, which reads the whole file once (its first
//   bytes through SQLite's file layer, then PRAGMA quick_check), as the model runs it on a pool
//   thread at each start-up.
// - startUp: bootstrap() of a fresh model with that catalog in place, while the service and two
//   drives' hosts run (a second launch; the app starts it after its window's first frame). Its
//   time is the start-up's, to the drives registered and answering at their mounts; beside it,
//   `checked` is when the look through the catalog ended, counted from the same moment, and
//   `stall` the longest the main thread's event loop went without turning until both had ended
//   (a 1 ms timer's longest gap), which is what a frame drawn meanwhile would have waited. The
//   first launch, which starts the service and both hosts over the catalog, is timed once
//   before it and printed.
//
// startUp needs FUSE and rclone; at the end every domain is removed and the service's launch
// agent unregistered.

#include <benchmark/benchmark.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "App/Model/AppModel.h"
#include "BenchHome.h"
#include "CatalogBenchSupport.h"
#include "LaunchedDrives.h"
#include "Shared/Catalog/CatalogFile.h"

namespace zephrilon::bench {
namespace {

constexpr int launchedDrives = 2;

void quickCheck(benchmark::State& state) {
    const QString path = wordCatalog(1);
    for (auto _ : state) {
        const CatalogFile::Inspection found = CatalogFile::inspect(path);
        if (found.verdict != CatalogFile::Inspection::Verdict::sound) {
            state.SkipWithError(found.reason.toStdString().c_str());
            return;
        }
    }
}

// The catalog in place and the first launch, once.
void launchOverTheCatalog() {
    static const bool launched = [] {
        placeCatalog(wordCatalog(1));
        const qint64 elapsed = launchDrives(launchedDrives);
        std::printf("first launch: %lld ms (service started, %d drives ready, 1,000,000 rows)\n",
                    qlonglong(elapsed), launchedDrives);
        return true;
    }();
    Q_UNUSED(launched);
}

void startUp(benchmark::State& state) {
    launchOverTheCatalog();
    for (auto _ : state) {
        AppModel model;
        QEventLoop loop;
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        qint64 started = -1;
        qint64 checked = -1;
        qint64 stall = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout,
                         [&] { stall = std::max(stall, sinceTick.restart()); });
        QFutureWatcher<void> check;
        const auto endWhenBoth = [&] {
            if (started >= 0 && checked >= 0) {
                loop.quit();
            }
        };
        QObject::connect(&check, &QFutureWatcher<void>::finished, [&] {
            checked = clock.elapsed();
            endWhenBoth();
        });
        clock.start();
        sinceTick.start();
        ticks.start(1);
        // The coroutine keeps its own copy of what it calls once the start-up has ended.
        [](AppModel& model, QElapsedTimer& clock, qint64& started,
           std::function<void()> ended) -> QCoro::Task<void> {
            co_await model.bootstrap();
            started = clock.elapsed();
            ended();
        }(model, clock, started, endWhenBoth);
        check.setFuture(model.catalogCheck());
        if (started < 0 || checked < 0) {
            loop.exec();
        }
        stall = std::max(stall, sinceTick.elapsed());
        state.SetIterationTime(double(started) / 1000.0);
        state.counters["checked"] = double(checked);
        state.counters["stall"] = double(stall);
    }
}

BENCHMARK(quickCheck)->Apply(standardSettings)->Iterations(1);
BENCHMARK(startUp)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zephrilon::bench

int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv, {}, zephrilon::bench::stopDrives);
}
