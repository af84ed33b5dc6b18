// The duplicates sheet opening over 1,000,000 rows in 4 drives (duplicate_bench's catalog: a
// tenth of the files are copies from a pool of 20,000), offscreen with Qt Quick's software
// renderer (which renders on the main thread):
//
// - the baseline: DuplicateService::scan(), the whole scan on the calling thread, which a sheet
//   scanning on the main thread would block for;
// - the real DuplicatesSheet made and shown: the time to make it, and the main thread's longest
//   block (the longest gap between two ticks of a 1 ms timer) while it opens, up to its first
//   frame, and then until its groups have shown (the answer from the worker applied, the list
//   laid out and drawn); and how long the groups took to show.
//
//   duplicates-sheet-bench [rounds]
//
// Rounds default to 5; medians and maxima. The catalog is built on first use (about a minute),
// in ZEPHRILON_BENCH_DATA when it names a folder, and copied into a temporary HOME.

#include <QQmlEngine>
#include <cstdio>

#include "App/Canvas/Canvas.h"
#include "App/Canvas/DuplicatesViewModel.h"
#include "App/Engine/DuplicateService.h"
#include "App/Model/AppModel.h"
#include "CatalogBenchSupport.h"
#include "ViewBenchSupport.h"

using namespace zephrilon;
using namespace zephrilon::bench;

namespace {

double now(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e6;
}

double largest(const QList<double>& values) {
    return *std::max_element(values.cbegin(), values.cend());
}

void measure(AppModel& model, int rounds) {
    QList<double> scans;
    qsizetype groups = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::unique_ptr<DuplicateService> service = model.makeDuplicateService();
        QElapsedTimer clock;
        clock.start();
        service->scan();
        scans.append(now(clock));
        groups = service->groups().size();
    }

    QList<double> making;
    QList<double> opening;
    QList<double> showing;
    QList<double> shown;
    for (int round = 0; round < rounds; ++round) {
        MainThreadWatch watch;
        QQmlEngine engine;
        Canvas::install(engine);
        QQuickWindow window;
        QElapsedTimer clock;
        clock.start();
        FrameLog frames(window, clock);
        idleFor(100);
        watch.reset();
        const double start = now(clock);
        QQuickItem* sheet = showItem(
            engine, window, QStringLiteral("Zephrilon.Canvas"), QStringLiteral("DuplicatesSheet"),
            {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}}, QSize(660, 520));
        making.append(now(clock) - start);
        waitUntil([&] { return !frames.frames().isEmpty(); }, "the first frame");
        opening.append(watch.longest());
        watch.reset();
        auto* finder = sheet->property("finder").value<DuplicatesViewModel*>();
        double found = -1;
        QObject::connect(finder, &DuplicatesViewModel::serviceChanged, [&] {
            if (found < 0 && !finder->scanning() && !finder->groups().isEmpty()) {
                found = now(clock);
            }
        });
        waitUntil([&] { return found >= 0; }, "the groups", 300);
        const FrameLog::Frame frame = frames.awaitFrameAfter(found);
        idleFor(300);
        showing.append(watch.longest());
        shown.append(frame.ended - start);
    }
    std::printf(
        "DuplicateService::scan() on the calling thread: median %.0f ms, max %.0f ms "
        "(%lld groups)\n",
        median(scans), largest(scans), qlonglong(groups));
    std::printf(
        "the sheet: made in %.1f ms (max %.1f); the main thread's longest block until "
        "its first frame %.1f ms (max %.1f), then until its groups have shown %.1f ms "
        "(max %.1f); groups shown after %.0f ms (max %.0f)\n",
        median(making), largest(making), median(opening), largest(opening), median(showing),
        largest(showing), median(shown), largest(shown));
}

}  // namespace

int main(int argc, char** argv) {
    return runViewBench(argc, argv, [](const QStringList& arguments) {
        const int rounds = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 5;
        placeCatalog(fourDriveCatalog());
        AppModel model;
        model.setDrives(catalogDrives(4));
        measure(model, rounds);
    });
}
