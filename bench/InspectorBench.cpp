// The inspector's refresh over a catalog of 1,000,000 rows in the shown drive, built from a
// fixed seed in a temporary HOME of the process's own (target: under 5 ms, the panel's refresh
// runs on the main thread):
//
// - refresh: InspectorViewModel::refresh(), the drive's downloaded bytes (one diskUsage() of the
//   model's drives) and its eight largest downloads, with a hundredth of the rows downloaded,
//   and with all of them (the worst case).
// - beside it, the two model reads alone, as the drive's tile makes the first.

#include <benchmark/benchmark.h>

#include "App/Canvas/InspectorViewModel.h"
#include "App/Model/AppModel.h"
#include "BenchHome.h"
#include "CatalogBenchSupport.h"

namespace zephrilon::bench {
namespace {

constexpr qint64 rows = 1'000'000;

const RuntimeConfig::Drive shown{"app.zephrilon.drive0", "Drive 0", "drive0:", "alias"};
const RuntimeConfig::Drive other{"app.zephrilon.drive1", "Drive 1", "drive1:", "alias"};

// The container's catalog with `rows` rows of the shown drive in folders of 1,000 (one row in
// fifty a folder), every `downloadedEvery`-th file downloaded, and 1,000 rows of another drive, all
// downloaded.
void fillCatalog(int downloadedEvery) {
    static int filled = 0;
    if (filled == downloadedEvery) {
        return;
    }
    QFile::remove(Catalog::defaultURL());
    Catalog catalog(Catalog::defaultURL());
    Generator generator(7);
    bulkInsert(catalog, rows + 1'000, [&](qint64 index) {
        const bool mine = index < rows;
        const QString parent = QStringLiteral("Folder %1").arg(index / 1000);
        CatalogItem row =
            makeRow(generator, mine ? shown.domainIdentifier : other.domainIdentifier, parent,
                    generator.name() + u' ' + QString::number(index), index % 50 == 49, 1 + index);
        row.materialized = !row.isDirectory && (!mine || index % downloadedEvery == 0);
        row.pinned = row.materialized && index % 1000 == 1;
        return row;
    });
    filled = downloadedEvery;
}

void refresh(benchmark::State& state) {
    fillCatalog(int(state.range(0)));
    AppModel model;
    model.setDrives({shown, other});
    InspectorViewModel inspector(model);
    inspector.setDrive(shown);
    for (auto _ : state) {
        inspector.refresh();
    }
    state.counters["downloaded bytes"] = double(inspector.used());
    if (inspector.largest().size() != 8) {
        state.SkipWithError("fewer than eight downloads");
    }
}

void modelReads(benchmark::State& state) {
    fillCatalog(int(state.range(0)));
    AppModel model;
    model.setDrives({shown, other});
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.diskUsage());
        benchmark::DoNotOptimize(model.largestDownloads(shown, 8));
    }
}

}  // namespace
}  // namespace zephrilon::bench

using namespace zephrilon::bench;

BENCHMARK(refresh)
    ->Name("inspector refresh/1000000 rows/a hundredth downloaded")
    ->Arg(100)
    ->Apply(standardSettings);
BENCHMARK(modelReads)
    ->Name("diskUsage and largestDownloads/1000000 rows/a hundredth downloaded")
    ->Arg(100)
    ->Apply(standardSettings);
BENCHMARK(refresh)
    ->Name("inspector refresh/1000000 rows/all downloaded")
    ->Arg(1)
    ->Apply(standardSettings);
BENCHMARK(modelReads)
    ->Name("diskUsage and largestDownloads/1000000 rows/all downloaded")
    ->Arg(1)
    ->Apply(standardSettings);

int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv);
}
