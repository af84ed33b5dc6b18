// The library and desktop search through the model, over catalogs built from a fixed seed in a
// temporary HOME of the process's own:
//
// - reindexSpotlight: 4 drives of 20,000 catalogued rows each, into an empty index (the first
//   indexing), and again over the unchanged index, which then writes nothing (target: under
//   1 s).
// - search: through the model over 4 drives of 250,000 rows each, the catalog opened for each
//   call as the model does, 50 hits per drive, the queries of catalog_query_bench: a whole
//   made-up word, its stem, "oice", the prefix "report", two characters, one, a query matching
//   nothing and one of LIKE's special characters (target: each under 20 ms).
// - freeUpSpace: 10,000 downloaded rows of one drive whose domain is registered and mounted, so
//   each row is one eviction request to the drive's host (reported). Needs FUSE; the host needs
//   no service for it, so none runs. The domain is removed at the end.

#include <SQLiteCpp/Database.h>
#include <benchmark/benchmark.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "BenchHome.h"
#include "CatalogBenchSupport.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Desktop/SearchableIndex.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace zephrilon::bench {
namespace {

RuntimeConfig::Drive drive(int index) {
    const QString name = QStringLiteral("drive%1").arg(index);
    return {QStringLiteral("app.zephrilon.") + name, QStringLiteral("Drive %1").arg(index),
            name + ':', QStringLiteral("alias")};
}

QList<RuntimeConfig::Drive> fourDrives() {
    return {drive(0), drive(1), drive(2), drive(3)};
}

// The container's catalog filled once with `perDrive` rows of each of the four drives, in
// folders of 1,000, one folder in twenty rows. The large one is a copy of the benchmarks' kept
// four-drive catalog, the same rows (a copy: later benchmarks here write to it).
void fillCatalog(qint64 perDrive) {
    static qint64 filled = 0;
    if (filled == perDrive) {
        return;
    }
    QFile::remove(Catalog::defaultURL());
    constexpr qint64 keptPerDrive = 250'000;
    if (perDrive == keptPerDrive) {
        QDir().mkpath(QFileInfo(Catalog::defaultURL()).absolutePath());
        if (!QFile::copy(wordCatalog(4), Catalog::defaultURL())) {
            throw std::runtime_error("cannot copy the catalog");
        }
        QFile::setPermissions(Catalog::defaultURL(), QFile::ReadOwner | QFile::WriteOwner);
    } else {
        Catalog catalog(Catalog::defaultURL());
        Generator generator(3);
        bulkInsert(catalog, perDrive * 4,
                   [&](qint64 index) { return wordRow(generator, 4, index); });
    }
    filled = perDrive;
}

void reindexSpotlight(benchmark::State& state, bool emptyIndex) {
    fillCatalog(20'000);
    Defaults::setValue(QStringLiteral("spotlightEnabled"), true);
    AppModel model;
    model.setDrives(fourDrives());
    for (auto _ : state) {
        if (emptyIndex) {
            state.PauseTiming();
            SearchableIndex().deleteAll();
            state.ResumeTiming();
        }
        model.reindexSpotlight();
        if (model.spotlightNotice() != QStringLiteral("80000 items findable in desktop search.")) {
            state.SkipWithError("unexpected notice");
        }
    }
}

void search(benchmark::State& state, const QString& query) {
    fillCatalog(250'000);
    AppModel model;
    model.setDrives(fourDrives());
    state.SetLabel(query.toStdString());
    for (auto _ : state) {
        state.counters["hits"] = double(model.search(query, 50).size());
    }
}

// The drive of freeUpSpace, registered and catalogued once for every repetition; none when it
// cannot be registered here.
std::optional<RuntimeConfig::Drive> shelfDrive(std::string& failure) {
    static std::string reason;
    static const std::optional<RuntimeConfig::Drive> made =
        []() -> std::optional<RuntimeConfig::Drive> {
        const RuntimeConfig::Drive shelf = drive(9);
        // A service that does not answer: the host serves evictions from the catalog alone.
        RuntimeConfig{1, {1, QStringLiteral("u"), QStringLiteral("p")}, {shelf}}.write(
            *RuntimeConfig::defaultURL());
        try {
            runToCompletion(FileProviderManager::add(driveDomain(shelf)));
        } catch (const std::exception& error) {
            reason = error.what();
            return std::nullopt;
        }
        Catalog catalog(Catalog::defaultURL());
        Generator generator(4);
        bulkInsert(catalog, 10'000, [&](qint64 index) {
            CatalogItem row;
            row.id = generator.id();
            row.domain = shelf.domainIdentifier;
            row.name = QStringLiteral("file %1.bin").arg(index);
            row.path = row.name;
            row.size = 1 + generator.size();
            row.modified = generator.time();
            row.materialized = true;
            row.anchor = 1;
            return row;
        });
        return shelf;
    }();
    failure = reason;
    return made;
}

void freeUpSpace(benchmark::State& state) {
    std::string failure;
    const auto found = shelfDrive(failure);
    if (!found) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const RuntimeConfig::Drive shelf = *found;
    AppModel model;
    model.setDrives({shelf});
    for (auto _ : state) {
        runToCompletion(model.freeUpSpace(shelf));
        state.PauseTiming();
        if (!model.largestDownloads(shelf, 1).isEmpty()) {
            state.SkipWithError("rows left downloaded");
        }
        Catalog(Catalog::defaultURL()).database().exec("UPDATE item SET materialized = 1");
        state.ResumeTiming();
    }
}

}  // namespace
}  // namespace zephrilon::bench

using namespace zephrilon::bench;

BENCHMARK_CAPTURE(reindexSpotlight, empty, true)
    ->Name("reindexSpotlight/4 drives x 20000 rows/into an empty index")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(reindexSpotlight, unchanged, false)
    ->Name("reindexSpotlight/4 drives x 20000 rows/again, unchanged")
    ->Apply(standardSettings);
[[maybe_unused]] const bool searchesRegistered = [] {
    for (const SearchQuery& query : searchQueries()) {
        benchmark::RegisterBenchmark(("model search/4 drives x 250000 rows/" + query.title).c_str(),
                                     search, query.query)
            ->Apply(standardSettings);
    }
    return true;
}();

BENCHMARK(freeUpSpace)
    ->Name("freeUpSpace/10000 downloaded rows")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv, {}, [] {
        zephrilon::runToCompletion(zephrilon::FileProviderManager::removeAllDomains());
    });
}
