// Catalog queries over large catalogs: name search over 1,000,000 rows of one drive (through
// the name index, and by the scan it replaces), the size of that index, a page of
// a 100,000-child folder, the changes since an anchor 1,000 writes old, and the duplicate
// candidates among 1,000,000 rows of four drives.

#include <benchmark/benchmark.h>
#include <QFile>
#include <algorithm>
#include <memory>
#include <vector>

#include "CatalogBenchSupport.h"
#include "Shared/Catalog/CatalogSql.h"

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
        const QString path = dataFolder() + "/large-drive.sqlite";
        if (isBuilt(path)) {
            result.catalog = std::make_unique<Catalog>(path);
            result.anchorBeforeWrites = result.catalog->currentAnchor(drive) - writesSince;
            return result;
        }
        QFile::remove(path);
        result.catalog = std::make_unique<Catalog>(path);
        Generator generator(1);
        std::vector<QString> deletable;
        // Index 0 is the root's listing (the 901 folders); then each folder's children.
        bulkInsert(*result.catalog, 1 + folderCount + bigFolderSize + folderCount * filesPerFolder,
                   [&](qint64 index) {
                       if (index <= folderCount) {
                           const QString name = index == 0 ? QStringLiteral("Big")
                                                           : QStringLiteral("Folder %1").arg(index);
                           return makeRow(generator, drive, QString(), name, true, 1);
                       }
                       const qint64 child = index - folderCount - 1;
                       const bool inBig = child < bigFolderSize;
                       const qint64 folderIndex =
                           inBig ? 0 : 1 + (child - bigFolderSize) / filesPerFolder;
                       const QString parent = folderIndex == 0
                                                  ? QStringLiteral("Big")
                                                  : QStringLiteral("Folder %1").arg(folderIndex);
                       const QString name = QStringLiteral("%1 %2 %3")
                                                .arg(generator.name())
                                                .arg(generator.word())
                                                .arg(child);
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
        markBuilt(*result.catalog);
        return result;
    }();
    return made;
}

Catalog& fourDrives() {
    static Catalog catalog(fourDriveCatalog());
    return catalog;
}

// `search`, limit 50, by the given plan; `matches` counts every row the query finds.
void search(benchmark::State& state, const QString& query, Catalog::SearchPlan plan) {
    Catalog& catalog = *largeDrive().catalog;
    state.SetLabel(query.toStdString());
    // Counted, not read: sorting hundreds of thousands of rows spills to temporary files, and
    // writing them to a busy disk slowed the searches timed next.
    SQLite::Statement count(
        catalog.database(),
        "SELECT COUNT(*) FROM item WHERE domain = ? AND deleted = 0 AND name LIKE ? ESCAPE '\\'");
    CatalogSql::bindText(count, 1, drive);
    CatalogSql::bindText(count, 2, '%' + CatalogSql::likeLiteral(query.trimmed()) + '%');
    const qsizetype matches = count.executeStep() ? qsizetype(count.getColumn(0).getInt64()) : 0;
    state.counters["matches"] = double(matches);
    catalog.setSearchTuning({plan, 0});
    if (qEnvironmentVariableIsSet("MMAP")) {
        catalog.database().exec("PRAGMA mmap_size=" + qEnvironmentVariable("MMAP").toStdString());
    }
    for (auto _ : state) {
        const auto hits = catalog.search(drive, query, 50);
        if (hits.size() != std::min<qsizetype>(matches, 50)) {
            state.SkipWithError("too few hits");
        }
    }
    catalog.setSearchTuning({});
}

// The same search by the statement alone, over every row of the drive.
void searchByScan(benchmark::State& state, const QString& query) {
    Catalog& catalog = *largeDrive().catalog;
    SQLite::Statement select(
        catalog.database(),
        "SELECT * FROM item WHERE domain = ? AND deleted = 0 AND name LIKE ? ESCAPE '\\' ORDER BY "
        "CASE WHEN name LIKE ? ESCAPE '\\' THEN 0 ELSE 1 END, isDirectory DESC, name LIMIT 50");
    const QString literal = CatalogSql::likeLiteral(query);
    for (auto _ : state) {
        select.reset();
        CatalogSql::bindText(select, 1, drive);
        CatalogSql::bindText(select, 2, '%' + literal + '%');
        CatalogSql::bindText(select, 3, literal + '%');
        benchmark::DoNotOptimize(CatalogSql::readItems(select));
    }
}

// Not a timing: the pages of the drive's catalog, of its name index and of the rest, in
// bytes, read once.
void catalogSize(benchmark::State& state) {
    Catalog& catalog = *largeDrive().catalog;
    for (auto _ : state) {
        SQLite::Statement pages(catalog.database(),
                                "SELECT name LIKE 'itemName%', SUM(pgsize) FROM dbstat GROUP BY 1");
        while (pages.executeStep()) {
            state.counters[pages.getColumn(0).getInt() != 0 ? "name index bytes" : "other bytes"] =
                double(pages.getColumn(1).getInt64());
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

const QList<QString> fourDomains{"app.zephrilon.drive0", "app.zephrilon.drive1",
                                 "app.zephrilon.drive2", "app.zephrilon.drive3"};

void duplicateCandidates(benchmark::State& state) {
    Catalog& catalog = fourDrives();
    for (auto _ : state) {
        const auto candidates = catalog.duplicateCandidates(fourDomains, 65'536);
        state.counters["candidates"] = double(candidates.size());
    }
}

// The statement the query answers for, on a copy of the same catalog as it was before the
// indexes the query reads.
void duplicateCandidatesByStatement(benchmark::State& state) {
    static const QString before = [] {
        const QString path = dataFolder() + QStringLiteral("/four-drives-before.sqlite");
        if (!isBuilt(path)) {
            QFile::remove(path);
            {
                Catalog copied(fourDriveCatalog());
                copied.database().exec("VACUUM INTO '" + path.toStdString() + "'");
            }
            SQLite::Database database(path.toStdString(), SQLite::OPEN_READWRITE);
            database.exec("DROP INDEX item_search");
            database.exec("DROP INDEX item_fileSize");
            database.exec("VACUUM");
        }
        return path;
    }();
    SQLite::Database database(before.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement select(
        database,
        "SELECT * FROM item\nWHERE domain IN (?,?,?,?) AND deleted = 0 AND isDirectory = 0\n  AND "
        "size >= ?\n  AND size IN (\n    SELECT size FROM item\n    WHERE domain IN (?,?,?,?) AND "
        "deleted = 0 AND isDirectory = 0\n      AND size >= ?\n    GROUP BY size HAVING COUNT(*) > "
        "1\n  )");
    for (auto _ : state) {
        select.reset();
        int index = 1;
        for (int pass = 0; pass < 2; ++pass) {
            for (const QString& domain : fourDomains) {
                CatalogSql::bindText(select, index++, domain);
            }
            select.bind(index++, int64_t(65'536));
        }
        state.counters["candidates"] = double(CatalogSql::readItems(select).size());
    }
}

}  // namespace

// The queries of the command bar, each as search chooses (`search`), through the name index
// wherever the query has a run of three characters to narrow by, as before the walk
// (`search through the name index`), and by the statement over every row.
[[maybe_unused]] const bool searchesRegistered = [] {
    for (const SearchQuery& query : searchQueries()) {
        benchmark::RegisterBenchmark(("search/1000000 rows/" + query.title).c_str(), search,
                                     query.query, Catalog::SearchPlan::automatic)
            ->Apply(standardSettings);
        benchmark::RegisterBenchmark(
            ("search through the name index/1000000 rows/" + query.title).c_str(), search,
            query.query, Catalog::SearchPlan::nameIndex)
            ->Apply(standardSettings);
        benchmark::RegisterBenchmark(
            ("search by the statement/1000000 rows/" + query.title).c_str(), searchByScan,
            query.query)
            ->Apply(standardSettings);
    }
    return true;
}();

BENCHMARK(catalogSize)->Name("catalog size/1000000 rows")->Iterations(1);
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
BENCHMARK(duplicateCandidatesByStatement)
    ->Name(
        "duplicateCandidates by the statement, before the query's indexes/1000000 rows in 4 "
        "drives")
    ->Apply(standardSettings);

}  // namespace zephrilon::bench

BENCHMARK_MAIN();
