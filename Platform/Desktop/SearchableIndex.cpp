/*
 * Keeps the app's searchable items in one SQLite table, beside a one-row revision counter that
 * moves only when a transaction really adds, changes or removes an item. Each writing method opens
 * a transaction and runs its deletes and the shared upsert in write(). It calls countChange when
 * the summed row count is above zero, then commits, and guarded turns SQLite exceptions into
 * SearchableIndexError. Readers either query the table directly or take keys(), a snapshot of
 * every title's search key with its rowid and the revision. They match that in memory with
 * Keys::matching and map the matched rows back through identifiers() and items().
 */
#include "Platform/Desktop/SearchableIndex.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <QFile>
#include <QFileInfo>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Paths.h"

namespace zephrilon {

namespace {

// How long a statement waits for another connection's lock before failing with a busy error, which
// guarded reports as SearchableIndexError.
constexpr int busyTimeoutMilliseconds = 5000;
// The layout of the file; a file of another one is made anew.
constexpr int schemaVersion = 1;

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString text(const SQLite::Column& column) {
    return QString::fromStdString(column.getString());
}

// Runs one step against the database, turning its exception into the layer's own.
template <typename Step>
auto guarded(Step step) {
    // Returns the step's own value, so readers hand their result back through it.
    try {
        return step();
    } catch (const SQLite::Exception& error) {
        throw SearchableIndexError(error.what());
    }
}

// The columns of an item in Item's order, for readItem.
constexpr const char* itemColumns =
    "SELECT uniqueIdentifier, domainIdentifier, title, displayName, contentDescription, "
    "contentModificationDate, fileSize, contentType FROM item ";

// Reads the current row of a statement built on itemColumns, by position; a NULL date or size
// stays an empty optional, and a stored date comes back as UTC from its milliseconds.
SearchableIndex::Item readItem(const SQLite::Statement& select) {
    SearchableIndex::Item item;
    item.uniqueIdentifier = text(select.getColumn(0));
    item.domainIdentifier = text(select.getColumn(1));
    item.title = text(select.getColumn(2));
    item.displayName = text(select.getColumn(3));
    item.contentDescription = text(select.getColumn(4));
    if (!select.getColumn(5).isNull()) {
        item.contentModificationDate =
            QDateTime::fromMSecsSinceEpoch(select.getColumn(5).getInt64(), Qt::UTC);
    }
    if (!select.getColumn(6).isNull()) {
        item.fileSize = select.getColumn(6).getInt64();
    }
    item.contentType = text(select.getColumn(7));
    return item;
}

// Counts one more change of the items, within the caller's transaction.
void countChange(SQLite::Database& database) {
    // The revision table holds the single row inserted when the layout is made, so this adds
    // exactly one.
    database.exec("UPDATE revision SET number = number + 1");
}

// Runs one bound DELETE for each value, within the caller's transaction; the rows it removed.
int deleteEach(SQLite::Database& database, const char* sql, const QStringList& values) {
    // One prepared statement is reused: reset after each run clears its step state so the next
    // value can be bound. A value that matches no row adds 0.
    SQLite::Statement remove(database, sql);
    int removed = 0;
    for (const QString& value : values) {
        remove.bind(1, utf8(value));
        removed += remove.exec();
        remove.reset();
    }
    return removed;
}

}  // namespace

SearchableIndex::SearchableIndex(const QString& path) {
    guarded([&] {
        if (!Paths::ensurePrivateFolder(QFileInfo(path).absolutePath())) {
            throw SearchableIndexError("cannot make the folder of the search index");
        }
        AtomicFile::createPrivate(path);
        database_ = std::make_unique<SQLite::Database>(
            QFile::encodeName(path).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        database_->setBusyTimeout(busyTimeoutMilliseconds);
        // The write-ahead log spares a sync per transaction.
        database_->exec("PRAGMA journal_mode = WAL");
        database_->exec("PRAGMA synchronous = NORMAL");
        // A new, empty file reads user_version 0, which differs from schemaVersion 1, so a fresh
        // file is laid out by the same branch as a file of another layout.
        if (database_->execAndGet("PRAGMA user_version").getInt() != schemaVersion) {
            // The index only mirrors the catalog, and the app fills it again at every start:
            // a file of another layout is emptied rather than converted.
            SQLite::Transaction transaction(*database_);
            database_->exec("DROP TABLE IF EXISTS item");
            database_->exec("DROP TABLE IF EXISTS revision");
            // Re-indexing finds each item by its identifier and changes it in place; desktop
            // search reads the keys with their rows. Removing a domain's items scans, which is
            // rare.
            database_->exec(
                "CREATE TABLE item ("
                "uniqueIdentifier TEXT NOT NULL UNIQUE, "
                "domainIdentifier TEXT NOT NULL, "
                "title TEXT NOT NULL, "
                "titleKey TEXT NOT NULL, "
                "displayName TEXT NOT NULL, "
                "contentDescription TEXT NOT NULL, "
                "contentModificationDate INTEGER, "
                "fileSize INTEGER, "
                "contentType TEXT NOT NULL)");
            database_->exec("CREATE TABLE revision (number INTEGER NOT NULL)");
            database_->exec("INSERT INTO revision (number) VALUES (0)");
            // Written inside the transaction: if any step before the commit throws, the version
            // stays as it was and the next open rebuilds again.
            database_->exec("PRAGMA user_version = " + std::to_string(schemaVersion));
            transaction.commit();
        }
        return 0;
    });
}

SearchableIndex::~SearchableIndex() = default;

QString SearchableIndex::defaultPath() {
    return Paths::join(Paths::supportFolder(), QStringLiteral("searchable-index.sqlite"));
}

// An empty list returns before any transaction, so nothing is written and the revision stays.
void SearchableIndex::index(const QList<Item>& items) {
    if (items.isEmpty()) {
        return;
    }
    guarded([&] {
        SQLite::Transaction transaction(*database_);
        if (write(items) > 0) {
            countChange(*database_);
        }
        transaction.commit();
        return 0;
    });
}

// Sets a 32 MiB page cache for this connection (a negative cache_size is in KiB, so -32768 is
// 32768 KiB), then upserts each item with one reused statement and sums what exec reports.
int SearchableIndex::write(const QList<Item>& items) {
    // Room for every page a whole re-index changes, so that none is written out and read
    // back before the commit (the default keeps 2 MiB).
    database_->exec("PRAGMA cache_size = -32768");
    // An item that is there already and unchanged is left as it is: re-indexing an
    // unchanged catalog writes nothing, and the revision stays.
    SQLite::Statement upsert(
        *database_,
        "INSERT INTO item (uniqueIdentifier, domainIdentifier, title, titleKey, "
        "displayName, contentDescription, contentModificationDate, "
        "fileSize, contentType) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (uniqueIdentifier) DO UPDATE SET "
        "domainIdentifier = excluded.domainIdentifier, "
        "title = excluded.title, titleKey = excluded.titleKey, "
        "displayName = excluded.displayName, "
        "contentDescription = excluded.contentDescription, "
        "contentModificationDate = excluded.contentModificationDate, "
        "fileSize = excluded.fileSize, contentType = excluded.contentType "
        "WHERE (domainIdentifier, title, displayName, contentDescription, "
        "contentModificationDate, fileSize, contentType) IS NOT "
        "(excluded.domainIdentifier, excluded.title, excluded.displayName, "
        "excluded.contentDescription, excluded.contentModificationDate, "
        "excluded.fileSize, excluded.contentType)");
    // exec reports 1 for an inserted row and for an updated one, and 0 when the WHERE clause
    // leaves an existing row alone. For three items of which one is new, one changed and one
    // unchanged, changed ends at 2. titleKey is left out of the comparison because it follows from
    // title.
    int changed = 0;
    for (const Item& item : items) {
        upsert.bind(1, utf8(item.uniqueIdentifier));
        upsert.bind(2, utf8(item.domainIdentifier));
        upsert.bind(3, utf8(item.title));
        upsert.bind(4, utf8(searchKey(item.title)));
        upsert.bind(5, utf8(item.displayName));
        upsert.bind(6, utf8(item.contentDescription));
        // A missing date or size binds NULL; IS NOT treats two NULLs as equal, so an undated item
        // re-indexed undated counts as unchanged.
        if (item.contentModificationDate) {
            upsert.bind(7, static_cast<int64_t>(item.contentModificationDate->toMSecsSinceEpoch()));
        } else {
            upsert.bind(7);
        }
        if (item.fileSize) {
            upsert.bind(8, static_cast<int64_t>(*item.fileSize));
        } else {
            upsert.bind(8);
        }
        upsert.bind(9, utf8(item.contentType));
        changed += upsert.exec();
        upsert.reset();
    }
    return changed;
}

// The range compares TEXT under SQLite's default binary collation, byte by byte on the UTF-8. From
// "a/" to "a0" covers every identifier starting with "a/", as '0' is the byte after '/'.
void SearchableIndex::replaceUniqueIdentifiers(const QString& from, const QString& to,
                                               const QList<Item>& items) {
    guarded([&] {
        SQLite::Transaction transaction(*database_);
        // The identifiers kept, in a table of this connection alone; the others of the range go.
        database_->exec("CREATE TEMP TABLE IF NOT EXISTS kept (uniqueIdentifier TEXT PRIMARY KEY)");
        database_->exec("DELETE FROM kept");
        // INSERT OR IGNORE lets an identifier listed twice in items count once.
        SQLite::Statement keep(*database_, "INSERT OR IGNORE INTO kept VALUES (?)");
        for (const Item& item : items) {
            keep.bind(1, utf8(item.uniqueIdentifier));
            keep.exec();
            keep.reset();
        }
        SQLite::Statement remove(*database_,
                                 "DELETE FROM item WHERE uniqueIdentifier >= ? AND "
                                 "uniqueIdentifier < ? AND uniqueIdentifier NOT IN kept");
        remove.bind(1, utf8(from));
        remove.bind(2, utf8(to));
        // Rows removed and rows written are summed, so a replacement that removes nothing and
        // finds every item unchanged leaves the revision as it was.
        int changed = remove.exec();
        changed += write(items);
        if (changed > 0) {
            countChange(*database_);
        }
        database_->exec("DELETE FROM kept");
        transaction.commit();
        return 0;
    });
}

void SearchableIndex::update(const QStringList& removed, const QList<Item>& items) {
    if (removed.isEmpty() && items.isEmpty()) {
        return;
    }
    guarded([&] {
        SQLite::Transaction transaction(*database_);
        // Removals run before writes, so an identifier that is both in removed and among items
        // ends up present, with the new values.
        int changed =
            deleteEach(*database_, "DELETE FROM item WHERE uniqueIdentifier = ?", removed);
        changed += write(items);
        if (changed > 0) {
            countChange(*database_);
        }
        transaction.commit();
        return 0;
    });
}

void SearchableIndex::deleteDomainIdentifiers(const QStringList& domainIdentifiers) {
    guarded([&] {
        SQLite::Transaction transaction(*database_);
        // domainIdentifier has no index, so each value scans the whole table.
        const int removed = deleteEach(*database_, "DELETE FROM item WHERE domainIdentifier = ?",
                                       domainIdentifiers);
        if (removed > 0) {
            countChange(*database_);
        }
        transaction.commit();
        return 0;
    });
}

void SearchableIndex::deleteUniqueIdentifiers(const QString& from, const QString& to) {
    guarded([&] {
        SQLite::Transaction transaction(*database_);
        SQLite::Statement remove(
            *database_, "DELETE FROM item WHERE uniqueIdentifier >= ? AND uniqueIdentifier < ?");
        remove.bind(1, utf8(from));
        remove.bind(2, utf8(to));
        if (remove.exec() > 0) {
            countChange(*database_);
        }
        transaction.commit();
        return 0;
    });
}

void SearchableIndex::deleteAll() {
    guarded([&] {
        SQLite::Transaction transaction(*database_);
        // An already empty table deletes 0 rows, leaving the revision untouched.
        if (database_->exec("DELETE FROM item") > 0) {
            countChange(*database_);
        }
        transaction.commit();
        return 0;
    });
}

// SQLite's lower changes only ASCII letters, so other letters match only in their stored case.
// Ties in title fall back to the identifier, so the order is fully determined, and a negative
// limit means no limit to SQLite.
QList<SearchableIndex::Item> SearchableIndex::query(const QString& text, int limit) const {
    return guarded([&] {
        SQLite::Statement select(*database_, std::string(itemColumns) +
                                                 "WHERE instr(lower(title), lower(?)) > 0 "
                                                 "ORDER BY title, uniqueIdentifier LIMIT ?");
        select.bind(1, utf8(text));
        select.bind(2, limit);
        QList<Item> items;
        while (select.executeStep()) {
            items.append(readItem(select));
        }
        return items;
    });
}

SearchableIndex::Keys SearchableIndex::keys() const {
    return guarded([&] {
        // One read transaction: the revision is that of the keys read.
        SQLite::Transaction transaction(*database_, SQLite::TransactionBehavior::DEFERRED);
        Keys keys;
        // In WAL mode the deferred transaction's snapshot starts with this read, so the rows below
        // come from the same state as the revision even while other processes write.
        keys.revision = revision();
        // SQLite sorts NULL lowest, so in DESC order the undated items come last.
        SQLite::Statement select(*database_,
                                 "SELECT rowid, titleKey FROM item "
                                 "ORDER BY contentModificationDate DESC, titleKey, rowid");
        while (select.executeStep()) {
            const SQLite::Column key = select.getColumn(1);
            // The key's bytes are appended as they are, with no separator, and each end is the
            // running length. Keys "ab" and "cde" give text "abcde" with ends 2 and 5.
            keys.text.append(static_cast<const char*>(key.getBlob()), std::size_t(key.getBytes()));
            keys.ends.push_back(keys.text.size());
            keys.rows.push_back(select.getColumn(0).getInt64());
        }
        return keys;
    });
}

qint64 SearchableIndex::revision() const {
    return guarded(
        [&] { return qint64(database_->execAndGet("SELECT number FROM revision").getInt64()); });
}

QStringList SearchableIndex::identifiers(const std::vector<qint64>& rows) const {
    return guarded([&] {
        SQLite::Statement select(*database_, "SELECT uniqueIdentifier FROM item WHERE rowid = ?");
        QStringList found;
        for (const qint64 row : rows) {
            select.reset();
            select.bind(1, int64_t(row));
            // Rows no longer present are skipped, so the result can be shorter than rows and its
            // positions need not line up with them.
            if (select.executeStep()) {
                found.append(text(select.getColumn(0)));
            }
        }
        return found;
    });
}

QList<SearchableIndex::Item> SearchableIndex::items(const QStringList& identifiers) const {
    return guarded([&] {
        SQLite::Statement select(*database_,
                                 std::string(itemColumns) + "WHERE uniqueIdentifier = ?");
        QList<Item> found;
        for (const QString& identifier : identifiers) {
            select.reset();
            select.bind(1, utf8(identifier));
            if (select.executeStep()) {
                found.append(readItem(select));
            }
        }
        return found;
    });
}

// NFC first, then case folding, so a precomposed and a decomposed accented letter, in either case,
// give the same key.
QString SearchableIndex::searchKey(const QString& text) {
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
}

// A plain byte search per term, so terms must already be search keys in UTF-8 to match the stored
// keys; an empty term list holds for every key.
bool SearchableIndex::holdsEvery(std::string_view key, const QByteArrayList& terms) {
    for (const QByteArray& term : terms) {
        if (key.find(std::string_view(term.constData(), std::size_t(term.size()))) ==
            std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Walks the keys in stored order, cutting each one out of text from the previous end up to its
// own: with ends 2 and 5, the second key is text[2, 5). Stops once limit rows are found, so a
// limit of 0 returns none.
std::vector<qint64> SearchableIndex::Keys::matching(const QByteArrayList& terms, int limit) const {
    std::vector<qint64> found;
    std::size_t start = 0;
    for (std::size_t index = 0; index < rows.size() && found.size() < std::size_t(limit); ++index) {
        if (holdsEvery(std::string_view(text).substr(start, ends[index] - start), terms)) {
            found.push_back(rows[index]);
        }
        start = ends[index];
    }
    return found;
}

}  // namespace zephrilon
