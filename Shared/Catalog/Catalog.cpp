#include "Shared/Catalog/Catalog.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Utf8.h"
#include "Shared/Catalog/CatalogNameIndex.h"
#include "Shared/Catalog/CatalogSql.h"
#include "Shared/Config/AppGroup.h"

namespace zephrilon {

namespace {

// SQLite counts every allocation it makes for its memory statistics, under a lock all its
// connections share; nothing here reads those figures, and the count and its lock cost every
// row written. Set as the program loads, before any connection opens (later it is refused).
[[maybe_unused]] const int memoryStatisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

constexpr const char* createItemTable =
    "CREATE TABLE item ("
    "id TEXT PRIMARY KEY, "
    "domain TEXT NOT NULL, "
    "path TEXT NOT NULL, "
    "parentPath TEXT NOT NULL, "
    "name TEXT NOT NULL, "
    "isDirectory BOOLEAN NOT NULL, "
    "size INTEGER NOT NULL DEFAULT 0, "
    "modified DATETIME, "
    "materialized BOOLEAN NOT NULL DEFAULT 0, "
    "pinned BOOLEAN NOT NULL DEFAULT 0, "
    "deleted BOOLEAN NOT NULL DEFAULT 0, "
    "anchor INTEGER NOT NULL DEFAULT 0, "
    "UNIQUE(domain, path))";

constexpr const char* createDomainStateTable =
    "CREATE TABLE domainState ("
    "domain TEXT PRIMARY KEY, "
    "anchor INTEGER NOT NULL DEFAULT 0, "
    "lastPolled DATETIME)";

// Switching a new file to WAL needs an exclusive lock. When two connections try it at the
// same moment, SQLite answers "database is locked" at once instead of calling the busy handler
// (waiting could deadlock them), so the switch is retried for as long as a busy wait would last.
// A file already in WAL mode is left alone: asking costs no lock that a writer holds.
void enableWriteAheadLog(SQLite::Database& database) {
    if (database.execAndGet("PRAGMA journal_mode").getString() == "wal") {
        return;
    }
    QElapsedTimer clock;
    clock.start();
    while (true) {
        try {
            database.exec("PRAGMA journal_mode = WAL");
            return;
        } catch (const SQLite::Exception& error) {
            if (error.getErrorCode() != SQLITE_BUSY ||
                clock.elapsed() >= CatalogSql::busyTimeoutMilliseconds) {
                throw;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The first schema: the two tables and their indexes.
void createTables(SQLite::Database& database) {
    database.exec(createItemTable);
    // The index on domain also orders each drive's rows by anchor (changes, recent items);
    // the one on parentPath also orders a folder's live rows as pages list them.
    database.exec("CREATE INDEX item_domain ON item(domain, anchor)");
    database.exec(
        "CREATE INDEX item_parentPath ON item(parentPath, domain, deleted, isDirectory DESC, "
        "name)");
    database.exec(createDomainStateTable);
}

// The name index: trigrams of every row's name (tombstones too), read from `item` by rowid.
// It only narrows a search; the catalog's own writes keep it in step (CatalogNameIndex.h).
void createNameIndex(SQLite::Database& database) {
    database.exec(
        "CREATE VIRTUAL TABLE itemName USING fts5(name, content='item', content_rowid='rowid', "
        "detail=none, columnsize=0, tokenize='trigram')");
    database.exec("INSERT INTO itemName(itemName) VALUES ('rebuild')");
}

// Search walks a drive's live rows in the order it answers in (folders first, then by name).
// The size served the duplicate query until it had an index of its own; rebuilding this one on
// every catalog to drop it would cost more than its few bytes an entry.
void createSearchIndex(SQLite::Database& database) {
    database.exec(
        "CREATE INDEX item_search ON item(domain, isDirectory DESC, name, size) WHERE deleted = 0");
}

// The downloaded rows of each drive with their sizes: the disk usage sums them from here alone,
// and the largest downloads walk a drive's from the top.
void createDownloadedIndex(SQLite::Database& database) {
    database.exec("CREATE INDEX item_downloaded ON item(domain, size) WHERE materialized = 1");
}

// What tells a file's content apart beyond its size and time, where the drive's listing gives
// it (CatalogItem::hash). Rows from before it have none until listed again.
void addContentHash(SQLite::Database& database) {
    database.exec("ALTER TABLE item ADD COLUMN hash TEXT");
}

// Each drive's downloaded rows counted and their sizes summed, kept by triggers in the same write
// as any change of a row's drive, size or flag, so the disk usage reads one small row per drive
// instead of every downloaded row. `files` tells a drive with downloads summing to nothing from one
// with none.
void addDownloadedTotals(SQLite::Database& database) {
    database.exec(
        "CREATE TABLE downloadedTotal (domain TEXT PRIMARY KEY, files INTEGER NOT NULL, "
        "bytes INTEGER NOT NULL) WITHOUT ROWID");
    database.exec(
        "INSERT INTO downloadedTotal SELECT domain, COUNT(*), SUM(size) FROM item "
        "WHERE materialized = 1 GROUP BY domain");
    constexpr const char* add =
        "INSERT INTO downloadedTotal SELECT new.domain, 1, new.size WHERE new.materialized = 1 "
        "ON CONFLICT(domain) DO UPDATE SET files = files + 1, bytes = bytes + excluded.bytes;";
    constexpr const char* subtract =
        "UPDATE downloadedTotal SET files = files - 1, bytes = bytes - old.size "
        "WHERE domain = old.domain AND old.materialized = 1;";
    database.exec(std::string("CREATE TRIGGER item_downloadedInsert AFTER INSERT ON item "
                              "WHEN new.materialized = 1 BEGIN ") +
                  add + " END");
    database.exec(std::string("CREATE TRIGGER item_downloadedDelete AFTER DELETE ON item "
                              "WHEN old.materialized = 1 BEGIN ") +
                  subtract + " END");
    database.exec(std::string("CREATE TRIGGER item_downloadedUpdate AFTER UPDATE OF domain, size, "
                              "materialized ON item "
                              "WHEN old.materialized = 1 OR new.materialized = 1 BEGIN ") +
                  subtract + " " + add + " END");
}

// Each drive's live files by size: the duplicate query reads every drive's sizes in order from
// here, beginning at its smallest size, in entries a third as wide as the search index's.
void createFileSizeIndex(SQLite::Database& database) {
    database.exec(
        "CREATE INDEX item_fileSize ON item(domain, size) WHERE deleted = 0 AND isDirectory = 0");
}

// How far each drive's crawl journal got (Catalog::CrawlMark). Only the crawl writes it, on its
// own connection.
void addCrawlMarks(SQLite::Database& database) {
    database.exec(
        "CREATE TABLE crawlMark (domain TEXT PRIMARY KEY, journal TEXT NOT NULL, "
        "lines INTEGER NOT NULL) WITHOUT ROWID");
}

// How many live files of all drives have each size, kept by triggers in the same write as any
// change of a row's size, kind or state; a size no live file has any more has no row. The
// duplicate query reads only the sizes held by two files or more, from the partial index, and
// seeks each drive's files of those sizes instead of stepping through every file. A rename,
// whose update names these columns without changing them, runs no more than the trigger's
// condition.
void addFileSizeCounts(SQLite::Database& database) {
    database.exec("CREATE TABLE fileSizeCount (size INTEGER PRIMARY KEY, files INTEGER NOT NULL)");
    database.exec(
        "INSERT INTO fileSizeCount SELECT size, COUNT(*) FROM item "
        "WHERE deleted = 0 AND isDirectory = 0 GROUP BY size");
    database.exec("CREATE INDEX fileSizeCount_shared ON fileSizeCount(size) WHERE files > 1");
    constexpr const char* oldLive = "old.deleted = 0 AND old.isDirectory = 0";
    constexpr const char* newLive = "new.deleted = 0 AND new.isDirectory = 0";
    // The last file of a size takes its row with it.
    const std::string subtract =
        std::string("DELETE FROM fileSizeCount WHERE size = old.size AND files = 1 AND ") +
        oldLive + "; UPDATE fileSizeCount SET files = files - 1 WHERE size = old.size AND " +
        oldLive + ";";
    const std::string add = std::string("INSERT INTO fileSizeCount SELECT new.size, 1 WHERE ") +
                            newLive + " ON CONFLICT(size) DO UPDATE SET files = files + 1;";
    database.exec(std::string("CREATE TRIGGER item_fileSizeInsert AFTER INSERT ON item WHEN ") +
                  newLive + " BEGIN " + add + " END");
    database.exec(std::string("CREATE TRIGGER item_fileSizeDelete AFTER DELETE ON item WHEN ") +
                  oldLive + " BEGIN " + subtract + " END");
    database.exec(std::string("CREATE TRIGGER item_fileSizeUpdate AFTER UPDATE OF size, deleted, "
                              "isDirectory ON item WHEN (") +
                  oldLive + ") <> (" + newLive + ") OR (" + newLive +
                  " AND old.size <> new.size) BEGIN " + subtract + " " + add + " END");
}

// The name index again, each row with its kind beside its name: a folder's second column holds
// a trigram no name can hold (names never contain "/"), so the index alone tells the folders
// among the rows holding a query's trigrams. The view gives the index the two columns from
// `item` when it is rebuilt; the catalog's own writes give it the same (CatalogNameIndex.h).
// A file's column was empty here; the next step gives it its mark.
void addKindToNameIndex(SQLite::Database& database) {
    database.exec("DROP TABLE IF EXISTS itemName");
    database.exec(std::string("CREATE VIEW itemNameSource AS SELECT rowid AS rowid, name, "
                              "CASE WHEN isDirectory THEN '") +
                  CatalogSql::folderMark + "' ELSE '' END AS kind FROM item");
    database.exec(
        "CREATE VIRTUAL TABLE itemName USING fts5(name, kind, content='itemNameSource', "
        "content_rowid='rowid', detail=none, columnsize=0, tokenize='trigram')");
    database.exec("INSERT INTO itemName(itemName) VALUES ('rebuild')");
}

// Each file's row in the name index gains the mark of its name's first byte in its kind column
// (CatalogSql::firstByteMark), so search can read the files holding a query in the order of
// their names' first bytes. The empty column held no trigram, so only the marks are added:
// each file's row is removed as holding nothing and added again holding its mark alone, which
// leaves its name's trigrams where they are and makes the index what a rebuild from the new
// view would (a tenth of the time of that rebuild). Removals first, then additions, each in
// rowid order, as CatalogSql::NameIndex writes.
void addFirstBytesToNameIndex(SQLite::Database& database) {
    database.exec("DROP VIEW itemNameSource");
    database.exec(std::string("CREATE VIEW itemNameSource AS SELECT rowid AS rowid, name, ") +
                  CatalogSql::nameIndexKindSql() + " AS kind FROM item");
    database.exec(
        "INSERT INTO itemName (itemName, rowid, name, kind) SELECT 'delete', rowid, '', '' "
        "FROM item WHERE NOT isDirectory ORDER BY rowid");
    database.exec(std::string("INSERT INTO itemName (rowid, name, kind) SELECT rowid, '', ") +
                  CatalogSql::nameIndexKindSql() +
                  " FROM item WHERE NOT isDirectory ORDER BY rowid");
}

// What an inserted row adds to the repeated sizes and the downloaded totals, written as a count
// of zero made where there is none, then raised, rather than as an upsert. An upsert's update
// may abort whatever conflict clause its statement names, so any insert into `item` firing one
// was a statement SQLite had to be able to undo alone: inside a larger transaction (a batch of
// listings) each such insert opened a statement journal and copied into it every page it
// changed. With these, an insert that names its conflict clause (`INSERT OR FAIL`, which reaches
// the triggers' statements too) opens none; a failure then leaves what the statement wrote to
// its transaction or savepoint to undo. The counts are those the upserts kept.
void countInsertsInTwoSteps(SQLite::Database& database) {
    database.exec("DROP TRIGGER item_fileSizeInsert");
    database.exec(
        "CREATE TRIGGER item_fileSizeInsert AFTER INSERT ON item "
        "WHEN new.deleted = 0 AND new.isDirectory = 0 BEGIN "
        "INSERT INTO fileSizeCount VALUES (new.size, 0) ON CONFLICT DO NOTHING; "
        "UPDATE fileSizeCount SET files = files + 1 WHERE size = new.size; END");
    database.exec("DROP TRIGGER item_downloadedInsert");
    database.exec(
        "CREATE TRIGGER item_downloadedInsert AFTER INSERT ON item "
        "WHEN new.materialized = 1 BEGIN "
        "INSERT INTO downloadedTotal VALUES (new.domain, 0, 0) ON CONFLICT DO NOTHING; "
        "UPDATE downloadedTotal SET files = files + 1, bytes = bytes + new.size "
        "WHERE domain = new.domain; END");
}

// A row that became a tombstone kept its downloaded flag, so a file deleted from its drive went
// on counting as held on this computer, where nothing can free it. Every tombstone write clears
// the flag now; this clears it once on the tombstones written before (the triggers take them
// off the totals).
void clearDownloadedTombstones(SQLite::Database& database) {
    database.exec("UPDATE item SET materialized = 0 WHERE materialized = 1 AND deleted = 1");
}

// A value made at random when the file is made, and kept for its life: what a drive's crawl
// wrote into one catalog is not in a new one made in its place (CrawlService::Saved::catalog).
void addIdentity(SQLite::Database& database) {
    database.exec("CREATE TABLE identity (value TEXT NOT NULL)");
    database.exec("INSERT INTO identity (value) VALUES (lower(hex(randomblob(16))))");
}

// Every schema change in order, each applied once and recorded by its identifier.
struct Migration {
    const char* identifier;
    void (*apply)(SQLite::Database&);
};
constexpr Migration migrations[] = {{"v1", createTables},
                                    {"v2", createNameIndex},
                                    {"v3", createSearchIndex},
                                    {"v4", createDownloadedIndex},
                                    {"v5", addContentHash},
                                    {"v6", addDownloadedTotals},
                                    {"v7", createFileSizeIndex},
                                    {"v8", addCrawlMarks},
                                    {"v9", addFileSizeCounts},
                                    {"v10", addKindToNameIndex},
                                    {"v11", addFirstBytesToNameIndex},
                                    {"v12", countInsertsInTwoSteps},
                                    {"v13", clearDownloadedTombstones},
                                    {"v14", addIdentity}};

bool isApplied(SQLite::Database& database, const Migration& migration) {
    SQLite::Statement applied(database, "SELECT 1 FROM migration WHERE identifier = ?");
    applied.bind(1, migration.identifier);
    return applied.executeStep();
}

bool isMigrated(SQLite::Database& database) {
    if (!database.tableExists("migration")) {
        return false;
    }
    for (const Migration& migration : migrations) {
        if (!isApplied(database, migration)) {
            return false;
        }
    }
    return true;
}

// The check runs as a plain read, so opening a catalog never waits behind another process's
// write; the write lock is taken only when the schema must change, and each migration is
// checked again under it in case another process applied it first.
void migrate(SQLite::Database& database) {
    if (CatalogSql::read(database, [&] { return isMigrated(database); })) {
        return;
    }
    CatalogSql::write(database, [&] {
        database.exec("CREATE TABLE IF NOT EXISTS migration (identifier TEXT PRIMARY KEY)");
        for (const Migration& migration : migrations) {
            if (isApplied(database, migration)) {
                continue;
            }
            migration.apply(database);
            SQLite::Statement record(database, "INSERT INTO migration (identifier) VALUES (?)");
            record.bind(1, migration.identifier);
            record.exec();
        }
    });
}

}  // namespace

Catalog::Catalog(const QString& path) {
    // Its -wal and -shm companions get the main file's mode from SQLite.
    AtomicFile::createPrivate(path);
    database_ = std::make_unique<SQLite::Database>(QFile::encodeName(path).toStdString(),
                                                   SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database_->setBusyTimeout(CatalogSql::busyTimeoutMilliseconds);
    try {
        enableWriteAheadLog(*database_);
    } catch (...) {
        CatalogSql::noteFailure(*database_);
        throw;
    }
    migrate(*database_);
    statements_ = std::make_unique<CatalogSql::StatementCache>(*database_);
    markedRows_ = std::make_unique<CatalogSql::MarkedRows>();
    pageEnds_ = std::make_unique<CatalogSql::PageEnds>();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile companion(path + QLatin1String(suffix));
        if (companion.exists()) {
            companion.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }
}

Catalog::~Catalog() {
    try {
        CatalogSql::commitBatch(*database_);
    } catch (const std::exception& error) {
        qWarning("the catalog's last listings were not kept: %s", error.what());
    }
}

void Catalog::batchReconciliations(std::chrono::milliseconds window, BatchUndo undo) {
    if (undo != batchUndo_) {
        // The open batch was begun under the other way.
        commitBatch();
        batchUndo_ = undo;
    }
    batchWindow_ = window;
    windowSet(window);
}

void Catalog::batchRecords(std::chrono::milliseconds window) {
    recordWindow_ = window;
    windowSet(window);
}

void Catalog::windowSet(std::chrono::milliseconds window) {
    if (window.count() <= 0) {
        commitBatch();
        if (batchWindow_.count() <= 0 && recordWindow_.count() <= 0) {
            batchTimer_.reset();
        }
        return;
    }
    if (batchTimer_) {
        return;
    }
    batchTimer_ = std::make_unique<QTimer>();
    batchTimer_->setSingleShot(true);
    QObject::connect(batchTimer_.get(), &QTimer::timeout, [this] {
        try {
            commitBatch();
        } catch (const std::exception& error) {
            // Rolled back: the folders are listed again when next opened.
            qWarning("a batch of the catalog's writes was not kept: %s", error.what());
        }
    });
}

void Catalog::commitBatch() {
    // Committed or rolled back, the batch is not made again: its listings are let go now rather
    // than when the next batch opens.
    if (replays_) {
        replays_->clear();
    }
    CatalogSql::commitBatch(*database_);
}

void Catalog::batchEnded(bool kept) {
    if (!kept) {
        pageEnds_->forget();
        for (Folder& folder : batchListings_) {
            lostListings_.append(std::move(folder));
        }
    }
    batchListings_.clear();
}

QList<Catalog::Folder> Catalog::takeLostListings() {
    return std::exchange(lostListings_, {});
}

QString Catalog::defaultURL() {
    const auto container = AppGroup::containerURL();
    return container ? *container + QStringLiteral("/catalog.sqlite") : QString();
}

std::unique_ptr<Catalog> Catalog::openDefault() {
    const QString path = defaultURL();
    if (path.isEmpty()) {
        return nullptr;
    }
    try {
        return std::make_unique<Catalog>(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void Catalog::deferDurability() {
    // In WAL mode a commit then only appends to the log; the log is synced before each
    // checkpoint and the database after it.
    database_->exec("PRAGMA synchronous = NORMAL");
    // The log is copied back into the database when it passes 10,000 pages (40 MB) rather
    // than SQLite's 1,000: each copy syncs the log and the database, and a page the crawl
    // writes again and again is copied once per round. Measured on a crawl's writes, this
    // cut the pages written by a fifth and the time by up to half.
    database_->exec("PRAGMA wal_autocheckpoint = 10000");
    // A statement inside a larger transaction (a listing's, or a savepoint of a batch of them)
    // first copies each page it changes that an earlier statement of the transaction already
    // changed, for a rollback of that statement alone (the table's triggers make its updates
    // able to fail part way; its inserts, since countInsertsInTwoSteps, only those without a
    // conflict clause). Kept in a temporary file, those copies wrote more than the log itself:
    // on a crawl's first listings, half of all the bytes written.
    database_->exec("PRAGMA temp_store = MEMORY");
}

void Catalog::makeDurable() {
    commitBatch();
    // What this connection committed is in the log, or was copied into the database by a
    // checkpoint that synced both; the log starts over only after such a checkpoint. Syncing
    // the log is therefore enough, and no log open means nothing is pending. It is synced
    // through the connection's own descriptor: opening and closing another would break the
    // rule every process keeps with the catalog's files (CatalogFile.h).
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(database_->getHandle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) !=
            SQLITE_OK ||
        log == nullptr || log->pMethods == nullptr) {
        return;
    }
    const int status = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL | SQLITE_SYNC_DATAONLY);
    if (status != SQLITE_OK) {
        throw std::system_error(
            EIO, std::generic_category(),
            std::string("cannot sync the catalog's log: ") + sqlite3_errstr(status));
    }
}

void Catalog::setPageCacheSize(qint64 bytes) {
    // A negative size counts kibibytes rather than pages.
    database_->exec("PRAGMA cache_size = " + std::to_string(-std::max<qint64>(bytes / 1024, 1)));
}

void Catalog::setCrawlMark(const QString& domain, const CrawlMark& mark) {
    SQLite::Database& db = *database_;
    const auto upsert = [this, domain, mark] {
        SQLite::Statement statement(
            *database_,
            "INSERT INTO crawlMark (domain, journal, lines) VALUES (?, ?, ?)\n"
            "ON CONFLICT(domain) DO UPDATE SET journal = excluded.journal, lines = excluded.lines");
        CatalogSql::bindText(statement, 1, domain);
        CatalogSql::bindText(statement, 2, mark.journal);
        statement.bind(3, int64_t(mark.lines));
        statement.exec();
    };
    if (CatalogSql::inBatch(db)) {
        // It commits with the rows before it, or not at all.
        upsert();
        if (replays_) {
            replays_->push_back({upsert, std::nullopt});
        }
    } else {
        CatalogSql::write(db, upsert);
    }
}

std::optional<Catalog::CrawlMark> Catalog::crawlMark(const QString& domain) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&]() -> std::optional<CrawlMark> {
        SQLite::Statement select(db, "SELECT journal, lines FROM crawlMark WHERE domain = ?");
        CatalogSql::bindText(select, 1, domain);
        if (!select.executeStep()) {
            return std::nullopt;
        }
        return CrawlMark{CatalogSql::text(select.getColumn(0)), select.getColumn(1).getInt64()};
    });
}

QString Catalog::identity() {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(db, "SELECT value FROM identity");
        return select.executeStep() ? CatalogSql::text(select.getColumn(0)) : QString();
    });
}

namespace CatalogSql {

namespace {

// "yyyy-MM-dd HH:mm:ss.SSS": each field's position, width and the character after it. Both
// directions are written out by hand: they run for every row a query reads or a reconciliation
// writes, where Qt's format machinery would dominate the time.
struct DateField {
    int start;
    int length;
    char separator;  // 0 for the last field
};
constexpr DateField dateLayout[] = {{0, 4, '-'},  {5, 2, '-'},  {8, 2, ' '}, {11, 2, ':'},
                                    {14, 2, ':'}, {17, 2, '.'}, {20, 3, 0}};
constexpr int dateFieldCount = 7;
constexpr int dateLength = 23;

}  // namespace

namespace {

// The date's text into `text`, dateLength characters.
void writeDate(const QDateTime& date, char* text) {
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    const int values[dateFieldCount] = {day.year(),    day.month(),   day.day(),  time.hour(),
                                        time.minute(), time.second(), time.msec()};
    for (int field = 0; field < dateFieldCount; ++field) {
        const DateField& part = dateLayout[field];
        int value = values[field];
        for (int index = part.start + part.length - 1; index >= part.start; --index) {
            text[index] = char('0' + value % 10);
            value /= 10;
        }
        if (part.separator != 0) {
            text[part.start + part.length] = part.separator;
        }
    }
}

}  // namespace

QString encodeDate(const QDateTime& date) {
    char text[dateLength];
    writeDate(date, text);
    return QString::fromLatin1(text, dateLength);
}

namespace {

// Either form of the text: UTF-16 or the database's UTF-8 bytes, read without a copy. A text of
// any other character in any place is no date in either.
template <typename Text>
std::optional<QDateTime> decodeDateText(Text text) {
    if (text.size() != dateLength) {
        return std::nullopt;
    }
    int values[dateFieldCount] = {};
    for (int field = 0; field < dateFieldCount; ++field) {
        const DateField& part = dateLayout[field];
        for (int index = part.start; index < part.start + part.length; ++index) {
            const auto character = text[size_t(index)];
            if (character < '0' || character > '9') {
                return std::nullopt;
            }
            values[field] = values[field] * 10 + (character - '0');
        }
        if (part.separator != 0 && text[size_t(part.start + part.length)] != part.separator) {
            return std::nullopt;
        }
    }
    // Date and time are built apart and joined in UTC, so the fields are never taken as a
    // local time (which could fall into a daylight-saving gap).
    const QDate day(values[0], values[1], values[2]);
    const QTime time(values[3], values[4], values[5], values[6]);
    if (!day.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(day, time, Qt::UTC);
}

}  // namespace

std::optional<QDateTime> decodeDate(const QString& text) {
    return decodeDateText(std::u16string_view(QStringView(text).utf16(), size_t(text.size())));
}

std::optional<QDateTime> decodeDate(std::string_view text) {
    return decodeDateText(text);
}

QDateTime truncatedToMilliseconds(const QDateTime& date) {
    // QDateTime itself holds milliseconds; this normalises the zone so equal instants compare
    // equal field by field.
    return QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), Qt::UTC);
}

void bindText(SQLite::Statement& statement, int index, const QString& text) {
    // SQLite copies the bytes it is given: an ASCII text (most names and paths) goes to it from
    // one reused buffer, rather than through a QByteArray and then a std::string.
    thread_local std::string bytes;
    bytes.resize(size_t(text.size()));
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        if (unit >= 0x80) {
            bytes = text.toStdString();
            break;
        }
        bytes[size_t(at)] = char(unit);
    }
    statement.bind(index, bytes);
}

void bindBeneath(SQLite::Statement& statement, int first, const QString& folder) {
    bindText(statement, first, folder + QLatin1Char('/'));
    bindText(statement, first + 1, folder + QLatin1Char('0'));
}

QString likeLiteral(const QString& text) {
    QString pattern;
    pattern.reserve(text.size() + 8);
    for (const QChar character : text) {
        if (character == u'%' || character == u'_' || character == u'\\') {
            pattern += u'\\';
        }
        pattern += character;
    }
    return pattern;
}

void bindDate(SQLite::Statement& statement, int index, const std::optional<QDateTime>& date) {
    if (date) {
        char text[dateLength + 1];
        writeDate(*date, text);
        text[dateLength] = 0;
        statement.bind(index, text);
    } else {
        statement.bind(index);
    }
}

QString text(const SQLite::Column& column) {
    return Utf8::text(QByteArrayView(column.getText(), column.getBytes()));
}

namespace {

// A row's columns through the wrapper, for itemFrom.
struct WrappedRow {
    SQLite::Statement& statement;
    QString text(int column) const { return CatalogSql::text(statement.getColumn(column)); }
    qint64 int64(int column) const { return statement.getColumn(column).getInt64(); }
    bool isNull(int column) const { return statement.getColumn(column).isNull(); }
    std::string_view bytes(int column) const {
        const SQLite::Column value = statement.getColumn(column);
        return {value.getText(), size_t(value.getBytes())};
    }
};

// The texts of one row in one allocation: each text converted into its own stretch of one
// buffer and ended by its own zero, so that each is a whole QString sharing the buffer (copied
// out on its first change, as any shared string is), the buffer freed with the last of them.
// Over tens of thousands of rows, one allocation a row instead of five is most of what the
// allocator costs a query, making the texts and freeing them again.
class RowTexts {
public:
    // `capacity`: the UTF-8 bytes of the texts to come, with one more for each text.
    explicit RowTexts(qsizetype capacity)
        : buffer_(QTypedArrayData<char16_t>::allocate(capacity)), end_(buffer_.data()) {
        Q_CHECK_PTR(end_);
    }

    // The text of `utf8`, as Utf8::text makes it. UTF-8 never takes fewer bytes than
    // UTF-16 units, so a text takes at most its bytes in the buffer.
    QString add(std::string_view utf8) {
        if (utf8.empty()) {
            return QString::fromUtf8(utf8.data(), 0);  // the shared empty text
        }
        char16_t* const begin = end_;
        if (isAscii(utf8)) {
            end_ = std::transform(utf8.begin(), utf8.end(), end_,
                                  [](char byte) { return char16_t(byte); });
        } else {
            const QString converted = Utf8::text(utf8);
            const auto* units = reinterpret_cast<const char16_t*>(converted.constData());
            end_ = std::copy(units, units + converted.size(), end_);
        }
        *end_++ = u'\0';
        return share(begin, end_ - 1 - begin);
    }

    // The text of `utf8` given as the end of `whole` (a text of this buffer) where it equals
    // it, as a name is the end of its path; made apart where it does not.
    QString addTailOf(const QString& whole, std::string_view utf8) const {
        if (isAscii(utf8)) {
            if (endsWith(whole, utf8.begin(), utf8.end())) {
                return tailOf(whole, qsizetype(utf8.size()));
            }
            return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        }
        QString converted = Utf8::text(utf8);
        const auto* units = reinterpret_cast<const char16_t*>(converted.constData());
        if (endsWith(whole, units, units + converted.size())) {
            return tailOf(whole, converted.size());
        }
        return converted;
    }

private:
    static bool isAscii(std::string_view utf8) {
        return std::all_of(utf8.begin(), utf8.end(),
                           [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
    }

    template <typename Iterator>
    static bool endsWith(const QString& whole, Iterator begin, Iterator end) {
        const auto length = qsizetype(end - begin);
        return length > 0 && length <= whole.size() &&
               std::equal(begin, end, whole.data_ptr().data() + (whole.size() - length),
                          [](auto unit, char16_t wholeUnit) {
                              return char16_t(static_cast<std::make_unsigned_t<decltype(unit)>>(
                                         unit)) == wholeUnit;
                          });
    }

    // The last `length` units of `whole`, which end with its zero.
    QString tailOf(const QString& whole, qsizetype length) const {
        Q_ASSERT(whole.data_ptr().data() >= buffer_.data() && whole.data_ptr().data() < end_);
        // The buffer is this reader's, written by it: only the view through `whole` is const.
        return share(const_cast<char16_t*>(whole.data_ptr().data()) + (whole.size() - length),
                     length);
    }

    QString share(char16_t* begin, qsizetype length) const {
        QString::DataPointer text(buffer_);  // one more reference to the buffer
        text.setBegin(begin);
        text.size = length;
        return QString(std::move(text));
    }

    QString::DataPointer buffer_;  // holds the buffer while the row is read
    char16_t* end_;
};

// The same through SQLite's own calls, its texts made in one allocation.
struct RawRow {
    sqlite3_stmt* statement;
    qint64 int64(int column) const { return sqlite3_column_int64(statement, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement, column) == SQLITE_NULL; }
    std::string_view bytes(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return {text ? text : "", size_t(sqlite3_column_bytes(statement, column))};
    }
};

// The row's columns other than its texts, in the order of `itemColumns`.
template <typename Row>
void readValues(const Row& row, CatalogItem& item) {
    item.isDirectory = row.int64(5) != 0;
    item.size = row.int64(6);
    if (!row.isNull(7)) {
        item.modified = decodeDate(row.bytes(7));
    }
    item.materialized = row.int64(8) != 0;
    item.pinned = row.int64(9) != 0;
    item.deleted = row.int64(10) != 0;
    item.anchor = row.int64(11);
}

}  // namespace

CatalogItem readItem(SQLite::Statement& statement) {
    const WrappedRow row{statement};
    CatalogItem item;
    item.id = row.text(0);
    item.domain = row.text(1);
    item.path = row.text(2);
    item.parentPath = row.text(3);
    item.name = row.text(4);
    readValues(row, item);
    if (!row.isNull(12)) {
        item.hash = row.text(12);
    }
    return item;
}

CatalogItem readItem(sqlite3_stmt* statement, const QString& domain) {
    const RawRow row{statement};
    const std::string_view id = row.bytes(0);
    const std::string_view path = row.bytes(2);
    const std::string_view parentPath = row.bytes(3);
    const bool hashed = !row.isNull(12);
    const std::string_view hash = hashed ? row.bytes(12) : std::string_view();
    RowTexts texts(qsizetype(id.size() + path.size() + parentPath.size() + hash.size()) + 4);
    CatalogItem item;
    item.id = texts.add(id);
    item.domain = domain;
    item.path = texts.add(path);
    item.parentPath = texts.add(parentPath);
    item.name = texts.addTailOf(item.path, row.bytes(4));
    readValues(row, item);
    if (hashed) {
        item.hash = texts.add(hash);
    }
    return item;
}

QList<CatalogItem> readItems(SQLite::Statement& statement) {
    QList<CatalogItem> items;
    while (statement.executeStep()) {
        items.append(readItem(statement));
    }
    return items;
}

void bindItem(SQLite::Statement& statement, const CatalogItem& item) {
    bindText(statement, 1, item.id);
    bindText(statement, 2, item.domain);
    bindText(statement, 3, item.path);
    bindText(statement, 4, item.parentPath);
    bindText(statement, 5, item.name);
    statement.bind(6, item.isDirectory ? 1 : 0);
    statement.bind(7, int64_t(item.size));
    bindDate(statement, 8, item.modified);
    statement.bind(9, item.materialized ? 1 : 0);
    statement.bind(10, item.pinned ? 1 : 0);
    statement.bind(11, item.deleted ? 1 : 0);
    statement.bind(12, int64_t(item.anchor));
    if (item.hash.isEmpty()) {
        statement.bind(13);
    } else {
        bindText(statement, 13, item.hash);
    }
}

StatementCache::Use::Use(SQLite::Statement* kept, bool* busy,
                         std::unique_ptr<SQLite::Statement> own)
    : statement_(own ? own.get() : kept), busy_(busy), own_(std::move(own)) {}

StatementCache::Use::Use(Use&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      busy_(std::exchange(other.busy_, nullptr)),
      own_(std::move(other.own_)) {}

StatementCache::Use::~Use() {
    if (statement_ != nullptr && !own_) {
        statement_->tryReset();
    }
    if (busy_ != nullptr) {
        *busy_ = false;
    }
}

StatementCache::Use StatementCache::use(std::string_view sql) {
    auto [found, added] = kept_.try_emplace(std::string(sql));
    Kept& kept = found->second;
    if (kept.busy) {
        return Use(nullptr, nullptr, std::make_unique<SQLite::Statement>(database_, found->first));
    }
    if (added) {
        try {
            kept.statement = std::make_unique<SQLite::Statement>(database_, found->first);
        } catch (...) {
            kept_.erase(found);
            throw;
        }
    } else {
        kept.statement->tryReset();
        kept.statement->clearBindings();
    }
    kept.busy = true;
    return Use(kept.statement.get(), &kept.busy, nullptr);
}

qint64 readAnchor(StatementCache& statements, const QString& domain) {
    const StatementCache::Use select =
        statements.use("SELECT anchor FROM domainState WHERE domain = ?");
    bindText(*select, 1, domain);
    return select->executeStep() ? select->getColumn(0).getInt64() : 0;
}

ChangeStamp changeStamp(SQLite::Database& database) {
    SQLite::Statement version(database, "PRAGMA data_version");
    const qint64 dataVersion = version.executeStep() ? version.getColumn(0).getInt64() : -1;
    return {dataVersion, qint64(sqlite3_total_changes64(database.getHandle()))};
}

const PageEnds::End* PageEnds::find(const QString& domain, const QString& parentPath, qint64 offset,
                                    const ChangeStamp& stamp, bool batched) const {
    for (const std::optional<End>& end : ends_) {
        if (end && end->offset == offset && end->stamp == stamp && end->batched == batched &&
            end->domain == domain && end->parentPath == parentPath) {
            return &*end;
        }
    }
    return nullptr;
}

void PageEnds::remember(End end) {
    for (std::optional<End>& kept : ends_) {
        if (kept && kept->domain == end.domain && kept->parentPath == end.parentPath) {
            kept = std::move(end);
            return;
        }
    }
    ends_[next_] = std::move(end);
    next_ = (next_ + 1) % kept;
}

bool inBatch(SQLite::Database& database) {
    return sqlite3_get_autocommit(database.getHandle()) == 0;
}

namespace {

// The connections with a batch open, each with the thread that opened it and what hears how the
// batch ends.
struct OpenBatch {
    std::thread::id thread;
    SQLite::Database* database;
    std::function<void(bool kept)> ended;
};
std::mutex openBatchesMutex;
std::vector<OpenBatch> openBatches;

// Takes the connection's batch off the open ones; what hears how it ends, if anything.
std::function<void(bool kept)> closeBatch(SQLite::Database& database) {
    const std::lock_guard lock(openBatchesMutex);
    const auto found =
        std::find_if(openBatches.begin(), openBatches.end(),
                     [&](const OpenBatch& batch) { return batch.database == &database; });
    if (found == openBatches.end()) {
        return {};
    }
    std::function<void(bool kept)> ended = std::move(found->ended);
    openBatches.erase(found);
    return ended;
}

}  // namespace

void beginBatch(SQLite::Database& database, std::function<void(bool kept)> ended) {
    commitThreadBatches(database);
    database.exec("BEGIN IMMEDIATE");
    const std::lock_guard lock(openBatchesMutex);
    openBatches.push_back({std::this_thread::get_id(), &database, std::move(ended)});
}

void commitBatch(SQLite::Database& database) {
    const std::function<void(bool kept)> ended = closeBatch(database);
    if (!inBatch(database)) {
        if (ended) {
            ended(false);  // SQLite took it back itself
        }
        return;
    }
    try {
        database.exec("COMMIT");
    } catch (...) {
        if (inBatch(database)) {
            database.tryExec("ROLLBACK");
        }
        noteFailure(database);
        if (ended) {
            ended(false);
        }
        throw;
    }
    if (ended) {
        ended(true);
    }
}

void rollbackBatch(SQLite::Database& database) {
    if (const std::function<void(bool kept)> ended = closeBatch(database)) {
        ended(false);
    }
    if (inBatch(database)) {
        database.exec("ROLLBACK");
    }
}

void commitThreadBatches(SQLite::Database& database) {
    commitBatch(database);
    std::vector<SQLite::Database*> others;
    {
        const std::lock_guard lock(openBatchesMutex);
        for (const OpenBatch& batch : openBatches) {
            if (batch.thread == std::this_thread::get_id()) {
                others.push_back(batch.database);
            }
        }
    }
    for (SQLite::Database* other : others) {
        try {
            commitBatch(*other);
        } catch (const std::exception& error) {
            // Rolled back: the folders are listed again when next opened.
            qWarning("a batch of listings was not kept: %s", error.what());
        }
    }
}

}  // namespace CatalogSql
}  // namespace zephrilon
