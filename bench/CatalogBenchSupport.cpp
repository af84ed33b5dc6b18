/*
 * Shared support for the catalog benchmarks: timing settings, a callgrind scope, folders for
 * scratch and kept data, and a seeded generator of ids, names, words, sizes and times. The
 * generator feeds makeRow and wordRow, which build the million-row catalogs. Those catalogs are
 * written through bulkInsert and stamped with a "built" table. isBuilt checks for that table, so a
 * catalog under ZEPHRILON_BENCH_DATA is reused across runs. placeCatalog then puts a finished
 * catalog where the app looks for its own.
 */
#include "CatalogBenchSupport.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <array>
#include <stdexcept>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif
#include <vector>

#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon::bench {

void standardSettings(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);
}

#if __has_include(<valgrind/callgrind.h>)
// The constructor and the destructor each toggle collection, so a Counted brackets its own scope.
Counted::Counted() {
    CALLGRIND_TOGGLE_COLLECT;
}
Counted::~Counted() {
    CALLGRIND_TOGGLE_COLLECT;
}
#else
// Without the callgrind header, Counted does nothing.
Counted::Counted() = default;
Counted::~Counted() = default;
#endif

QString scratchFolder() {
    // Static: one folder for the process, removed at exit.
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zephrilon-bench-XXXXXX"));
    return folder.path();
}

QString dataFolder() {
    const QString kept = qEnvironmentVariable("ZEPHRILON_BENCH_DATA");
    // With no usable kept folder, the catalogs go to scratch and are rebuilt on every run.
    if (kept.isEmpty() || !QDir().mkpath(kept)) {
        return scratchFolder();
    }
    return kept;
}

// The marker table is written last, so a build cut short before markBuilt is started again.
bool isBuilt(const QString& path) {
    if (!QFileInfo::exists(path)) {
        return false;
    }
    SQLite::Database database(path.toStdString(), SQLite::OPEN_READONLY);
    return database.tableExists("built");
}

void markBuilt(Catalog& catalog) {
    catalog.database().exec("CREATE TABLE built (at TEXT)");
}

QList<SearchQuery> searchQueries() {
    return {
        {"infix, a word", Generator::word(0, 0)},
        {"infix, a stem", Generator::stem(0)},
        {"infix \"oice\"", QStringLiteral("oice")},
        {"prefix \"report\"", QStringLiteral("report")},
        {"two characters \"ep\"", QStringLiteral("ep")},
        {"one character \"e\"", QStringLiteral("e")},
        {"nothing \"qqzqq\"", QStringLiteral("qqzqq")},
        // LIKE's special characters, each only itself: no name holds them.
        {"special characters \"r_port%.pdf\"", QStringLiteral("r_port%.pdf")},
    };
}

// Two 64-bit draws give 32 uppercase hex digits. These are cut 8-4-4-4-12, like a UUID.
QString Generator::id() {
    const std::uint64_t high = engine_();
    const std::uint64_t low = engine_();
    const QString hex = QStringLiteral("%1%2")
                            .arg(high, 16, 16, QLatin1Char('0'))
                            .arg(low, 16, 16, QLatin1Char('0'))
                            .toUpper();
    return hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
           hex.mid(20);
}

// Two words, a zero-padded four-digit number and an extension, e.g. "plan trip 0042.pdf".
QString Generator::name() {
    static const std::array<const char*, 20> words{
        "report", "kilo",  "alpha", "budget",  "photo", "scan",  "invoice",
        "draft",  "notes", "plan",  "summary", "trip",  "music", "video",
        "backup", "final", "copy",  "old",     "new",   "img"};
    static const std::array<const char*, 6> extensions{".pdf",  ".jpg", ".txt",
                                                       ".docx", ".mp3", ".png"};
    return QString::fromLatin1(words[size_t(below(int(words.size())))]) + ' ' +
           QString::fromLatin1(words[size_t(below(int(words.size())))]) + ' ' +
           QStringLiteral("%1").arg(below(10000), 4, 10, QLatin1Char('0')) +
           QString::fromLatin1(extensions[size_t(below(int(extensions.size())))]);
}

namespace {

constexpr int stemCount = 500;
constexpr std::array<const char*, 20> endings{"ment", "ness", "ing", "ers", "ful", "ity", "ous",
                                              "ive",  "age",  "ism", "ist", "ant", "ent", "ure",
                                              "ory",  "ics",  "dom", "ial", "ide", "ate"};

}  // namespace

QString Generator::stem(int index) {
    // A fixed seed of its own, apart from any Generator, so stem(i) is the same in every process.
    // searchQueries can then name a word that the catalogs hold.
    static const std::vector<QString> stems = [] {
        std::mt19937_64 engine(7);
        std::vector<QString> made;
        for (int stem = 0; stem < stemCount; ++stem) {
            QString text;
            for (int letter = 0; letter < 5; ++letter) {
                text += QLatin1Char(char('a' + engine() % 26));
            }
            made.push_back(text);
        }
        return made;
    }();
    // `index` must be in 0..499.
    return stems[size_t(index)];
}

QString Generator::word(int stem, int ending) {
    return Generator::stem(stem) + QLatin1String(endings[size_t(ending)]);
}

QString Generator::word() {
    // The index is in 0..9999. For example, 47 gives stem 47 / 20 = 2 and ending 47 % 20 = 7,
    // which is "ive".
    const int index = below(stemCount * int(endings.size()));
    return word(index / int(endings.size()), index % int(endings.size()));
}

qint64 Generator::size() {
    // A size in [0, 4 GiB).
    return qint64(engine_() % (qint64(4) << 30));
}

QDateTime Generator::time() {
    const qint64 start = 1'420'070'400'000;  // 2015-01-01
    // Ten 365-day years in milliseconds.
    const qint64 span = 10LL * 365 * 24 * 3600 * 1000;
    return QDateTime::fromMSecsSinceEpoch(start + qint64(engine_() % span), Qt::UTC);
}

// `bound` must be positive.
int Generator::below(int bound) {
    return int(engine_() % std::uint64_t(bound));
}

// Directories get size -1.
CatalogItem makeRow(Generator& generator, const QString& domain, const QString& parentPath,
                    const QString& name, bool isDirectory, qint64 anchor) {
    CatalogItem row;
    row.id = generator.id();
    row.domain = domain;
    row.parentPath = parentPath;
    row.name = name;
    row.path = Catalog::join(parentPath, name);
    row.isDirectory = isDirectory;
    row.size = isDirectory ? -1 : generator.size();
    row.modified = generator.time();
    row.anchor = anchor;
    return row;
}

QString fourDriveCatalog() {
    // Built at most once per process.
    static const QString path = [] {
        const QString file = dataFolder() + QStringLiteral("/four-drives.sqlite");
        if (isBuilt(file)) {
            return file;
        }
        // Drops a partly built file left without its marker.
        QFile::remove(file);
        Catalog catalog(file);
        Generator generator(2);
        struct Pooled {
            qint64 size;
            QString name;
        };
        std::vector<Pooled> pool;
        // A pool of 20,000 name and size pairs. Each size is at least 65,536 bytes and below 1 GiB
        // plus that.
        for (int index = 0; index < 20'000; ++index) {
            pool.push_back({65'536 + generator.size() % (qint64(1) << 30),
                            generator.name() + u' ' + generator.word()});
        }
        bulkInsert(catalog, 1'000'000, [&](qint64 index) {
            const QString domain = QStringLiteral("app.zephrilon.drive%1").arg(index % 4);
            const bool isDirectory = index % 20 == 0;
            // Every 20th row is a directory, and about nine in ten files get a name of their own.
            // The remaining files take a pooled name and size, one in five uppercased, so many
            // files share a name and size, some differing only in case.
            if (isDirectory || generator.below(10) != 0) {
                // For example, index 4005 goes to drive1, in "Folder 1" (4005 / 4 = 1001, % 1000 =
                // 1), named "<name> 4005".
                return makeRow(generator, domain, QStringLiteral("Folder %1").arg(index / 4 % 1000),
                               QStringLiteral("%1 %2").arg(generator.name()).arg(index),
                               isDirectory, 1);
            }
            const Pooled& copy = pool[size_t(generator.below(int(pool.size())))];
            CatalogItem row =
                makeRow(generator, domain, QStringLiteral("Copies %1").arg(index),
                        generator.below(5) == 0 ? copy.name.toUpper() : copy.name, false, 1);
            row.size = copy.size;
            return row;
        });
        markBuilt(catalog);
        return file;
    }();
    return path;
}

// Names end in the index, so every name is distinct. For example, with 4 drives, index 8001 goes
// to drive1, in "Folder 2" (8001 / 4 / 1000), with anchor 2001.
CatalogItem wordRow(Generator& generator, int driveCount, qint64 index) {
    CatalogItem row;
    row.id = generator.id();
    row.domain = QStringLiteral("app.zephrilon.drive%1").arg(index % driveCount);
    row.parentPath = QStringLiteral("Folder %1").arg(index / driveCount / 1000);
    row.name = generator.name() + u' ' + generator.word() + u' ' + QString::number(index);
    row.path = Catalog::join(row.parentPath, row.name);
    row.isDirectory = index % 20 == 0;
    row.size = row.isDirectory ? -1 : generator.size();
    row.modified = generator.time();
    row.anchor = 1 + index / driveCount;
    return row;
}

// Not cached in memory: each call checks the marker on disk.
QString wordCatalog(int driveCount) {
    const QString file = dataFolder() + QStringLiteral("/words-%1-drives.sqlite").arg(driveCount);
    if (isBuilt(file)) {
        return file;
    }
    QFile::remove(file);
    Catalog catalog(file);
    Generator generator(3);
    bulkInsert(catalog, 1'000'000,
               [&](qint64 index) { return wordRow(generator, driveCount, index); });
    markBuilt(catalog);
    return file;
}

// Domain identifiers match the "app.zephrilon.driveN" domains that the generated rows use.
QList<RuntimeConfig::Drive> catalogDrives(int driveCount) {
    QList<RuntimeConfig::Drive> drives;
    for (int index = 0; index < driveCount; ++index) {
        const QString name = QStringLiteral("drive%1").arg(index);
        drives.append({QStringLiteral("app.zephrilon.") + name,
                       QStringLiteral("Drive %1").arg(index), name + u':',
                       QStringLiteral("alias")});
    }
    return drives;
}

void placeCatalog(const QString& source) {
    const QString target = Catalog::defaultURL();
    QDir().mkpath(QFileInfo(target).absolutePath());
    // A log left from an earlier catalog must not be applied to the new file.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(target + QLatin1String(suffix));
    }
    // A second name for the same file where the file system allows, else a copy: the large
    // catalogs take hundreds of megabytes.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0 &&
        !QFile::copy(source, target)) {
        throw std::runtime_error("cannot copy the catalog");
    }
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
}

// All rows go in one CatalogSql::write call. The statement is prepared once and reset per row.
void bulkInsert(Catalog& catalog, qint64 count, const std::function<CatalogItem(qint64)>& row) {
    SQLite::Database& db = catalog.database();
    // A large page cache while loading keeps the random ids' index in memory; the queries
    // measured afterwards run with the catalog's usual cache again.
    const int usualCache = db.execAndGet("PRAGMA cache_size").getInt();
    // A negative cache_size counts kibibytes: this is 1 GiB.
    db.exec("PRAGMA cache_size = -1048576");
    CatalogSql::write(db, [&] {
        SQLite::Statement insert(db, std::string("INSERT INTO item (") + CatalogSql::itemColumns +
                                         ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (qint64 index = 0; index < count; ++index) {
            insert.reset();
            CatalogSql::bindItem(insert, row(index));
            insert.exec();
        }
        // Rows written past the catalog's own code must be given to the name index; one
        // rebuild at the end is the fastest way for a bulk load.
        db.exec("INSERT INTO itemName (itemName) VALUES ('rebuild')");
        // Sets each domain's anchor to the largest anchor among its rows. "WHERE true" lets SQLite
        // parse ON CONFLICT after a SELECT rather than take it for a join's ON.
        db.exec(
            "INSERT INTO domainState (domain, anchor) SELECT domain, MAX(anchor) FROM item WHERE "
            "true "
            "GROUP BY domain ON CONFLICT(domain) DO UPDATE SET anchor = excluded.anchor");
    });
    // Restored only after the write has finished.
    db.exec("PRAGMA cache_size = " + std::to_string(usualCache));
    // The load went into the log whole. A catalog in use has its log copied back every
    // thousand pages; left here, every page a query reads would be looked up among the
    // log's hundreds of thousands of frames first.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace zephrilon::bench
