// Reconciling one folder of 10,000 entries: the first listing (all inserts), the same listing
// again (no change), and a listing in which 5,000 names changed (all renames); each with the
// name index and without it (argument 0: the catalog's writes leave it alone), one after the
// other, so the ratio of the two comes from one sitting.
//
// Then what a first listing pays for each index and trigger the catalog gained after its first
// schema: the first listing with one of them left out of the catalog (argument 1 to 5), with all
// of them left out (6), and beside it SQLite's own bulk insert of the same rows into the first
// schema (the table and its indexes on `domain` and `parentPath`): one prepared statement, each
// row's values encoded beforehand, in one transaction.

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <benchmark/benchmark.h>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The first listing into `catalog`, the drive removed again between runs.
void runFirstListings(benchmark::State& state, Catalog& catalog) {
    const QList<RcloneEntry>& listing = listings().original;
    for (auto _ : state) {
        {
            const Counted counted;
            benchmark::DoNotOptimize(catalog.reconcile(drive, "Folder", listing));
        }
        state.PauseTiming();
        catalog.removeDomain(drive);
        state.ResumeTiming();
    }
}

void firstListing(benchmark::State& state) {
    const auto catalog = openCatalog(state, QStringLiteral("first"));
    runFirstListings(state, *catalog);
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

// What a first listing may leave out of the catalog, by the benchmark's argument: the SQL that
// drops it (the name index is left by the catalog's writes alone).
struct LeftOut {
    const char* title;
    bool nameIndex;
    std::vector<const char*> drops;
};

const std::array<LeftOut, 7>& leftOuts() {
    static const std::array<LeftOut, 7> cases{{
        {"nothing", true, {}},
        {"the name index", false, {}},
        {"the search index", true, {"DROP INDEX item_search"}},
        {"the index of files by size", true, {"DROP INDEX item_fileSize"}},
        {"the counts of sizes",
         true,
         {"DROP TRIGGER item_fileSizeInsert", "DROP TRIGGER item_fileSizeDelete",
          "DROP TRIGGER item_fileSizeUpdate"}},
        {"the downloaded totals and their index",
         true,
         {"DROP TRIGGER item_downloadedInsert", "DROP TRIGGER item_downloadedDelete",
          "DROP TRIGGER item_downloadedUpdate", "DROP INDEX item_downloaded"}},
        {"all of them", false, {}},
    }};
    return cases;
}

// A new catalog file for each run of a benchmark (each repetition runs it again).
std::unique_ptr<Catalog> freshCatalog(const QString& name) {
    static int made = 0;
    return std::make_unique<Catalog>(scratchFolder() + u'/' + name + QString::number(++made) +
                                     QStringLiteral(".sqlite"));
}

// Drops every index and trigger of `item` the first schema did not have.
void leaveOutAll(SQLite::Database& db) {
    for (const LeftOut& leftOut : leftOuts()) {
        for (const char* drop : leftOut.drops) {
            db.exec(drop);
        }
    }
}

void firstListingLeavingOut(benchmark::State& state) {
    const LeftOut& leftOut = leftOuts()[size_t(state.range(0))];
    state.SetLabel(leftOut.title);
    const auto catalog = freshCatalog(QStringLiteral("left-out"));
    catalog->setWritesNameIndex(leftOut.nameIndex);
    if (&leftOut == &leftOuts().back()) {
        leaveOutAll(catalog->database());
    } else {
        for (const char* drop : leftOut.drops) {
            catalog->database().exec(drop);
        }
    }
    runFirstListings(state, *catalog);
}

// SQLite's bulk insert of the rows a first listing writes, into the first schema.
void bulkInsertIntoFirstSchema(benchmark::State& state) {
    const auto catalog = freshCatalog(QStringLiteral("bulk"));
    SQLite::Database& db = catalog->database();
    leaveOutAll(db);
    // The rows as the catalog writes them, each value encoded once.
    catalog->setWritesNameIndex(false);
    catalog->reconcile(drive, "Folder", listings().original);
    db.exec("ALTER TABLE item DROP COLUMN hash");
    std::vector<std::vector<std::optional<std::string>>> rows;
    {
        SQLite::Statement select(db, "SELECT * FROM item ORDER BY rowid");
        while (select.executeStep()) {
            std::vector<std::optional<std::string>> values;
            for (int column = 0; column < select.getColumnCount(); ++column) {
                const SQLite::Column value = select.getColumn(column);
                values.push_back(value.isNull() ? std::nullopt : std::optional(value.getString()));
            }
            rows.push_back(std::move(values));
        }
    }
    catalog->removeDomain(drive);
    sqlite3* handle = db.getHandle();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(
        handle, "INSERT INTO item VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)", -1,
        &insert, nullptr);
    // Columns 6 to 12 (booleans, size, anchor) are integers, 8 (the time) text.
    const auto isInteger = [](int column) { return column >= 5 && column != 7; };
    for (auto _ : state) {
        {
            const Counted counted;
            db.exec("BEGIN");
            for (const std::vector<std::optional<std::string>>& row : rows) {
                for (int column = 0; column < int(row.size()); ++column) {
                    const std::optional<std::string>& value = row[size_t(column)];
                    if (!value) {
                        sqlite3_bind_null(insert, column + 1);
                    } else if (isInteger(column)) {
                        sqlite3_bind_int64(insert, column + 1, std::stoll(*value));
                    } else {
                        sqlite3_bind_text(insert, column + 1, value->data(), int(value->size()),
                                          SQLITE_STATIC);
                    }
                }
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            db.exec("COMMIT");
        }
        state.PauseTiming();
        db.exec("DELETE FROM item");
        state.ResumeTiming();
    }
    sqlite3_finalize(insert);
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
BENCHMARK(firstListingLeavingOut)
    ->Name("reconcile/10000 entries/first listing/leaving out")
    ->DenseRange(0, 6)
    ->Apply(standardSettings);
BENCHMARK(bulkInsertIntoFirstSchema)
    ->Name("bulk insert/10000 rows/first schema")
    ->Apply(standardSettings);

}  // namespace zephrilon::bench

BENCHMARK_MAIN();
