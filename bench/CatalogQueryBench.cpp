// Catalog queries over large catalogs: name search over 1,000,000 rows of one drive, a page of
// a 100,000-child folder, the changes since an anchor 1,000 writes old, and the duplicate
// candidates among 1,000,000 rows of four drives.

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "CatalogBenchSupport.h"

namespace zephrilon::bench {
namespace {

const QString drive = QStringLiteral("app.zephrilon.bench");
constexpr int bigFolderSize = 100'000;
constexpr int folderCount = 900;
constexpr int filesPerFolder = 1'000;  // with the big folder, 1,000,000 rows below the root
constexpr int writesSince = 1'000;

// One drive of about 1,000,000 rows: the folder "Big" of 100,000 children and 900 folders of
// 1,000, every row as if written by the reconciliation of its folder (anchors 1 to 901). Then
// 1,000 writes through the catalog, half deletions of single files and half reconciliations of
// small new folders, each raising the anchor once.
struct LargeDrive {
    std::unique_ptr<Catalog> catalog;
    qint64 anchorBeforeWrites = 0;
};

LargeDrive& largeDrive() {
    static LargeDrive made = [] {
        LargeDrive result;
        result.catalog = std::make_unique<Catalog>(scratchFolder() + "/large-drive.sqlite");
        Generator generator(1);
        std::vector<QString> deletable;
        // Index 0 is the root's listing (the 901 folders); then each folder's children.
        bulkInsert(
            *result.catalog, 1 + folderCount + bigFolderSize + folderCount * filesPerFolder,
            [&](qint64 index) {
                if (index <= folderCount) {
                    const QString name =
                        index == 0 ? QStringLiteral("Big") : QStringLiteral("Folder %1").arg(index);
                    return makeRow(generator, drive, QString(), name, true, 1);
                }
                const qint64 child = index - folderCount - 1;
                const bool inBig = child < bigFolderSize;
                const qint64 folderIndex = inBig ? 0 : 1 + (child - bigFolderSize) / filesPerFolder;
                const QString parent = folderIndex == 0
                                           ? QStringLiteral("Big")
                                           : QStringLiteral("Folder %1").arg(folderIndex);
                const QString name = QStringLiteral("%1 %2").arg(generator.name()).arg(child);
                const bool isDirectory = child % 20 == 0;
                CatalogItem row =
                    makeRow(generator, drive, parent, name, isDirectory, folderIndex + 2);
                if (!isDirectory && !inBig && child % 997 == 0) {
                    deletable.push_back(row.path);
                }
                return row;
            });
        result.anchorBeforeWrites = result.catalog->currentAnchor(drive);
        for (int write = 0; write < writesSince; ++write) {
            if (write % 2 == 0) {
                result.catalog->markDeleted(drive, deletable[size_t(write / 2)]);
                continue;
            }
            QList<RcloneEntry> listing;
            for (int entry = 0; entry < 2; ++entry) {
                RcloneEntry item;
                item.name = generator.name();
                item.size = generator.size();
                item.modTime = generator.time();
                listing.append(item);
            }
            result.catalog->reconcile(drive, QStringLiteral("Folder 1/new %1").arg(write), listing);
        }
        return result;
    }();
    return made;
}

Catalog& fourDrives() {
    static const std::unique_ptr<Catalog> made =
        makeFourDrives(scratchFolder() + "/four-drives.sqlite");
    return *made;
}

void search(benchmark::State& state, const QString& query) {
    Catalog& catalog = *largeDrive().catalog;
    for (auto _ : state) {
        const auto hits = catalog.search(drive, query, 50);
        if (hits.size() != 50) {
            state.SkipWithError("too few hits");
        }
    }
}

void childrenPage(benchmark::State& state) {
    Catalog& catalog = *largeDrive().catalog;
    const int offset = int(state.range(0));
    for (auto _ : state) {
        const auto page = catalog.children(drive, QStringLiteral("Big"), 500, offset);
        if (page.size() != 500) {
            state.SkipWithError("short page");
        }
    }
}

void changesSince(benchmark::State& state) {
    LargeDrive& large = largeDrive();
    for (auto _ : state) {
        const auto changes = large.catalog->changes(drive, large.anchorBeforeWrites);
        if (changes.anchor != large.anchorBeforeWrites + writesSince) {
            state.SkipWithError("unexpected anchor");
        }
        benchmark::DoNotOptimize(changes);
    }
}

void duplicateCandidates(benchmark::State& state) {
    Catalog& catalog = fourDrives();
    const QList<QString> domains{"app.zephrilon.drive0", "app.zephrilon.drive1",
                                 "app.zephrilon.drive2", "app.zephrilon.drive3"};
    for (auto _ : state) {
        const auto candidates = catalog.duplicateCandidates(domains, 65'536);
        state.counters["candidates"] = double(candidates.size());
    }
}

}  // namespace

BENCHMARK_CAPTURE(search, prefix, QStringLiteral("report"))
    ->Name("search/1000000 rows/prefix \"report\"")
    ->Apply(standardSettings);
BENCHMARK_CAPTURE(search, infix, QStringLiteral("oice"))
    ->Name("search/1000000 rows/infix \"oice\"")
    ->Apply(standardSettings);
BENCHMARK(childrenPage)
    ->Name("children/100000-child folder/page of 500")
    ->Arg(0)
    ->Arg(50'000)
    ->Arg(99'500)
    ->Apply(standardSettings);
BENCHMARK(changesSince)
    ->Name("changes/1000000 rows/since 1000 writes ago")
    ->Apply(standardSettings);
BENCHMARK(duplicateCandidates)
    ->Name("duplicateCandidates/1000000 rows in 4 drives")
    ->Apply(standardSettings);

}  // namespace zephrilon::bench

BENCHMARK_MAIN();
