// Reconciling one folder of 10,000 entries: the first listing (all inserts), the same listing
// again (no change), and a listing in which 5,000 names changed (all renames); each with the
// name index and without it (argument 0: the catalog's writes leave it alone), one after the
// other, so the ratio of the two comes from one sitting.

#include <benchmark/benchmark.h>
#include <memory>

#include "CatalogBenchSupport.h"

namespace zephrilon::bench {
namespace {

const QString drive = QStringLiteral("app.zephrilon.bench");
constexpr int folderSize = 10'000;
constexpr int renamed = 5'000;

// Listings of one folder, from a fixed seed: `original` and `renamed`, which gives 5,000 of
// its entries new names and keeps their kind, size and time.
struct Listings {
    QList<RcloneEntry> original;
    QList<RcloneEntry> renamed;
};

const Listings& listings() {
    static const Listings made = [] {
        Generator generator(4);
        Listings result;
        for (int index = 0; index < folderSize; ++index) {
            RcloneEntry entry;
            entry.isDirectory = index % 20 == 0;
            entry.name = QStringLiteral("%1 %2").arg(generator.name()).arg(index);
            entry.size = entry.isDirectory ? -1 : generator.size();
            entry.modTime = generator.time();
            result.original.append(entry);
        }
        result.renamed = result.original;
        for (int index = 0; index < renamed; ++index) {
            RcloneEntry& entry = result.renamed[index * 2];
            entry.name = QStringLiteral("renamed ") + entry.name;
        }
        return result;
    }();
    return made;
}

// A new catalog for one benchmark run, writing the name index or not as the argument says.
std::unique_ptr<Catalog> openCatalog(const benchmark::State& state, const QString& name) {
    auto catalog = std::make_unique<Catalog>(
        scratchFolder() + '/' + name + QString::number(state.range(0)) + QStringLiteral(".sqlite"));
    catalog->setWritesNameIndex(state.range(0) != 0);
    return catalog;
}

void firstListing(benchmark::State& state) {
    const auto catalog = openCatalog(state, QStringLiteral("first"));
    const QList<RcloneEntry>& listing = listings().original;
    for (auto _ : state) {
        {
            const Counted counted;
            benchmark::DoNotOptimize(catalog->reconcile(drive, "Folder", listing));
        }
        state.PauseTiming();
        catalog->removeDomain(drive);
        state.ResumeTiming();
    }
}

void sameListing(benchmark::State& state) {
    const auto catalog = openCatalog(state, QStringLiteral("same"));
    const QList<RcloneEntry>& listing = listings().original;
    catalog->reconcile(drive, "Folder", listing);
    for (auto _ : state) {
        const Counted counted;
        const auto result = catalog->reconcile(drive, "Folder", listing);
        if (!result.updated.isEmpty()) {
            state.SkipWithError("the same listing changed rows");
        }
    }
}

void renamedListing(benchmark::State& state) {
    const auto catalog = openCatalog(state, QStringLiteral("renamed"));
    catalog->reconcile(drive, "Folder", listings().original);
    bool toRenamed = true;
    for (auto _ : state) {
        const Counted counted;
        const auto result = catalog->reconcile(
            drive, "Folder", toRenamed ? listings().renamed : listings().original);
        if (result.updated.size() != renamed || !result.deletedIDs.isEmpty()) {
            state.SkipWithError("the renames were not all matched");
        }
        toRenamed = !toRenamed;
    }
}

}  // namespace

// With the name index (1), then without it (0).
BENCHMARK(firstListing)
    ->Name("reconcile/10000 entries/first listing/name index")
    ->Arg(1)
    ->Arg(0)
    ->Apply(standardSettings);
BENCHMARK(sameListing)
    ->Name("reconcile/10000 entries/same listing again/name index")
    ->Arg(1)
    ->Arg(0)
    ->Apply(standardSettings);
BENCHMARK(renamedListing)
    ->Name("reconcile/10000 entries/5000 renamed/name index")
    ->Arg(1)
    ->Arg(0)
    ->Apply(standardSettings);

}  // namespace zephrilon::bench

BENCHMARK_MAIN();
