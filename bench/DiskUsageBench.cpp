// The bytes downloaded, per drive and in all, through the model (`AppModel::diskUsage()`), over
// 1,000,000 rows in 4 drives of which 10,000 are downloaded (target: under 2 ms); beside it the
// same over that catalog before it had its index of downloaded rows, in the same run. Also
// `largestDownloads` of one drive, which the same index serves, and, once, the opening of the
// catalog made before the index, which builds it.

#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

#include "App/Model/AppModel.h"
#include "BenchHome.h"
#include "CatalogBenchSupport.h"

namespace zephrilon::bench {
namespace {

// The catalog: a copy of the four-drive catalog of made-up names with 10,000 of its files marked
// downloaded, first without the index of downloaded rows; the benchmarks with the index open it
// as a catalog made before the index, which builds the index (timed once).
QString catalogFile() {
    return scratchFolder() + QStringLiteral("/downloaded.sqlite");
}

void prepare() {
    if (!QFile::copy(wordCatalog(4), catalogFile())) {
        throw std::runtime_error("cannot copy the catalog");
    }
    Catalog catalog(catalogFile());
    // Recorded as applied, so that opening it leaves it without the index.
    catalog.database().exec("DROP INDEX item_downloaded");
    catalog.database().exec(
        "UPDATE item SET materialized = 1 WHERE rowid IN (SELECT rowid FROM item WHERE "
        "isDirectory = 0 AND rowid % 97 = 0 LIMIT 10000)");
}

// A model of the four drives over the catalog, with or without the index (which is built the
// first time it is asked for; the benchmarks without it come first).
struct Model {
    explicit Model(bool withIndex) {
        placeCatalog(catalogFile());
        static bool indexed = false;
        if (withIndex && !indexed) {
            Catalog(catalogFile()).database().exec("DELETE FROM migration WHERE identifier = 'v4'");
            QElapsedTimer clock;
            clock.start();
            const Catalog catalog(catalogFile());
            std::printf("opening the catalog made before the index, which builds it: %lld ms\n",
                        qlonglong(clock.elapsed()));
            indexed = true;
        }
        model.setDrives(catalogDrives(4));
    }
    AppModel model;
};

void diskUsage(benchmark::State& state, bool withIndex) {
    Model made(withIndex);
    AppModel::DiskUsage usage;
    for (auto _ : state) {
        usage = made.model.diskUsage();
    }
    qint64 byDrive = 0;
    for (const qint64 bytes : usage.byDrive) {
        byDrive += bytes;
    }
    if (usage.total <= 0 || byDrive != usage.total) {
        state.SkipWithError("the drives' bytes do not add up to the total");
    }
    state.counters["GB downloaded"] = double(usage.total) / 1e9;
}

void largestDownloads(benchmark::State& state, bool withIndex) {
    Model made(withIndex);
    const RuntimeConfig::Drive drive = catalogDrives(4).first();
    for (auto _ : state) {
        if (made.model.largestDownloads(drive, 8).size() != 8) {
            state.SkipWithError("too few downloads");
        }
    }
}

}  // namespace
}  // namespace zephrilon::bench

using namespace zephrilon::bench;

BENCHMARK_CAPTURE(diskUsage, unindexed, false)
    ->Name("diskUsage/1000000 rows in 4 drives, 10000 downloaded/without the index")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(largestDownloads, unindexed, false)
    ->Name("largestDownloads/8 of a drive's 2500/without the index")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(diskUsage, indexed, true)
    ->Name("diskUsage/1000000 rows in 4 drives, 10000 downloaded")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(largestDownloads, indexed, true)
    ->Name("largestDownloads/8 of a drive's 2500")
    ->Apply(standardSettings);

int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv, prepare);
}
