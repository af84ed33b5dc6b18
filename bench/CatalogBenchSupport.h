#pragma once

// What the catalog benchmarks share: a scratch folder, seeded data and a bulk loader.

#include <benchmark/benchmark.h>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "Shared/Catalog/Catalog.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon::bench {

// Every benchmark here: wall-clock time in milliseconds, ten repetitions, only their
// aggregates (mean, median, standard deviation) reported.
void standardSettings(benchmark::internal::Benchmark* benchmark);

// What a benchmark's iteration measures, for counting its instructions under callgrind
// (valgrind --tool=callgrind --collect-atstart=no): only what runs while one of these lives is
// counted. Nothing happens outside valgrind.
class Counted {
public:
    Counted();
    ~Counted();
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};

// A folder for this process's catalogs, removed when the process ends.
QString scratchFolder();
// Where the large catalogs are built: the folder ZEPHRILON_BENCH_DATA names, where they are
// kept for the next run (each is built once and used as it is afterwards), else the scratch
// folder.
QString dataFolder();
// Whether the catalog at `path` was built to the end (markBuilt), so it can be used again.
bool isBuilt(const QString& path);
void markBuilt(Catalog& catalog);

// The command bar's queries the search benchmarks time, each with its title: a whole made-up
// word (about 100 of 1,000,000 names) and its stem (about 2,000); the others match about a
// tenth of the names, most of them, or none.
struct SearchQuery {
    std::string title;
    QString query;
};
QList<SearchQuery> searchQueries();

// All benchmark data comes from one of these, started from a fixed seed, so every run builds
// the same catalogs.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : engine_(seed) {}

    // A random UUID text, upper-case, as the catalog writes ids.
    QString id();
    // A file name such as "invoice trip 0412.pdf", from a small vocabulary.
    QString name();
    // One of 10,000 made-up words, each as likely: in 1,000,000 names each word appears about
    // 100 times, and each stem (twenty words) about 2,000 times.
    QString word();
    // The words: stems of five random letters, each with one of twenty endings.
    static QString stem(int index);
    static QString word(int stem, int ending);
    // A file size between 0 and 4 GiB.
    qint64 size();
    // A time between 2015 and 2025, whole milliseconds.
    QDateTime time();
    // A whole number in [0, bound).
    int below(int bound);

private:
    std::mt19937_64 engine_;
};

// A row of `domain` as the benchmarks make them: a fresh id, a random size (folders: -1) and
// time.
CatalogItem makeRow(Generator& generator, const QString& domain, const QString& parentPath,
                    const QString& name, bool isDirectory, qint64 anchor);

// The file of a catalog of four drives ("app.zephrilon.drive0" to "drive3") of 250,000 files
// and folders each, built on first use. A tenth of the files are copies: their size and name
// come from a pool of 20,000 shared by all drives (the name now and then in other letter
// case), each in a folder of its own; the rest have random sizes and names of their own.
QString fourDriveCatalog();

// Row `index` of a catalog whose rows are spread over `driveCount` drives ("app.zephrilon.drive0"
// on) in turn: in folders of 1,000 rows of a drive, one row in twenty a folder, each name
// carrying one of the made-up words.
CatalogItem wordRow(Generator& generator, int driveCount, qint64 index);
// The file of a catalog of 1,000,000 such rows over `driveCount` drives, built on first use.
QString wordCatalog(int driveCount);

// The drives of the catalogs of several drives here: "Drive 0" with the identifier
// "app.zephrilon.drive0" over the rclone alias "drive0", and on.
QList<RuntimeConfig::Drive> catalogDrives(int driveCount);

// Puts the catalog file `source` where the app reads its catalog, replacing what is there: the
// same file under a second name where the file system allows (what the app writes to it then
// reaches `source`), else a copy.
void placeCatalog(const QString& source);

// Inserts `count` rows made by `row` (given their index) in one transaction, then sets each
// drive's anchor to the highest anchor among its rows, as if they had been reconciled.
void bulkInsert(Catalog& catalog, qint64 count, const std::function<CatalogItem(qint64)>& row);

}  // namespace zephrilon::bench
