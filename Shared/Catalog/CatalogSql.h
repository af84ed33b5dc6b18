#pragma once

// Row mapping and transaction helpers shared by the catalog's query files. Included only by
// catalog sources, so SQLiteCpp stays out of every other translation unit.

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Shared/Catalog/CatalogItem.h"

namespace zephrilon::CatalogSql {

// How long a statement waits for another connection's lock before it fails as busy.
inline constexpr int busyTimeoutMilliseconds = 5000;

// Called while a failure of a statement on `database` is being handled: when SQLite found the
// file damaged and it is still where the connection opened it, sets it aside
// (CatalogFile::setAside), logs it and tells the observers (CatalogFile::observeDamage).
void noteFailure(SQLite::Database& database) noexcept;

// Every query selects the item columns in table order, so rows map by position.
inline constexpr const char* itemColumns =
    "id, domain, path, parentPath, name, isDirectory, size, modified, materialized, pinned, "
    "deleted, anchor, hash";
// How many they are: a column selected after them ("SELECT *, rowid") has this index.
inline constexpr int itemColumnCount = 13;

// Dates are UTC text "yyyy-MM-dd HH:mm:ss.SSS", which orders correctly as text.
QString encodeDate(const QDateTime& date);
std::optional<QDateTime> decodeDate(const QString& text);
// The same from the text's UTF-8 bytes, as a column gives them.
std::optional<QDateTime> decodeDate(std::string_view text);
// Cuts a time to whole milliseconds (listings may carry nanoseconds).
QDateTime truncatedToMilliseconds(const QDateTime& date);

void bindText(SQLite::Statement& statement, int index, const QString& text);
void bindDate(SQLite::Statement& statement, int index, const std::optional<QDateTime>& date);
// Binds the range of the paths beneath `folder` to parameters `first` and `first + 1`: from
// "<folder>/" up to, not including, "<folder>0". "0" follows "/" in byte order, so a sibling
// such as "<folder>.txt" or "<folder> 2" stays out. A range keeps to the (domain, path) index
// where LIKE would compare case-blind.
void bindBeneath(SQLite::Statement& statement, int first, const QString& folder);
QString text(const SQLite::Column& column);
// `text` as a LIKE pattern, under ESCAPE '\', that matches it character for character: each
// "%", "_" and "\" in it preceded by "\".
QString likeLiteral(const QString& text);

// Reads the current row of a statement that selected `itemColumns`.
CatalogItem readItem(SQLite::Statement& statement);
// The same through SQLite's own calls, with the drive's identifier given instead of read: over
// tens of thousands of rows the wrapper's column objects cost a good part of the time.
CatalogItem readItem(sqlite3_stmt* statement, const QString& domain);
// Steps the statement to its end, reading every row.
QList<CatalogItem> readItems(SQLite::Statement& statement);
// Binds the thirteen fields to parameters 1 to 13, in column order.
void bindItem(SQLite::Statement& statement, const CatalogItem& item);

// A statement stepped through SQLite's own calls: over tens of thousands of rows, the wrapper's
// column objects (a shared pointer copied for every column read) cost a good part of the time.
class DirectStatement {
public:
    DirectStatement(SQLite::Database& database, const std::string& sql)
        : database_(database.getHandle()) {
        check(sqlite3_prepare_v2(database_, sql.c_str(), int(sql.size()), &statement_, nullptr));
    }
    DirectStatement(const DirectStatement&) = delete;
    DirectStatement& operator=(const DirectStatement&) = delete;
    ~DirectStatement() { sqlite3_finalize(statement_); }

    void reset() { sqlite3_reset(statement_); }
    void bindInt64(int parameter, qint64 value) {
        check(sqlite3_bind_int64(statement_, parameter, value));
    }
    void bindText(int parameter, std::string_view text) {
        check(sqlite3_bind_text(statement_, parameter, text.data(), int(text.size()),
                                SQLITE_TRANSIENT));
    }

    // Whether there is another row; it is then the current row.
    bool step() {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) {
            return true;
        }
        if (result != SQLITE_DONE) {
            check(result);
        }
        return false;
    }

    qint64 int64(int column) const { return sqlite3_column_int64(statement_, column); }

    std::string_view bytes(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return {text ? text : "", size_t(sqlite3_column_bytes(statement_, column))};
    }

    // The current row, its columns in the order of CatalogSql::itemColumns, with the drive's
    // identifier given instead of read.
    CatalogItem item(const QString& domain) const {
        return CatalogSql::readItem(statement_, domain);
    }

private:
    void check(int result) const {
        if (result != SQLITE_OK) {
            throw SQLite::Exception(database_, result);
        }
    }

    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

// Statements kept compiled on one connection, by their text: what a connection runs for every
// folder it reconciles is compiled once, not once a folder. A statement is handed out reset and
// unbound, and reset again when its use ends, so a kept read never holds a snapshot open. A
// text already in use is compiled once more for the second user.
class StatementCache {
public:
    explicit StatementCache(SQLite::Database& database) : database_(database) {}

    class Use {
    public:
        Use(Use&& other) noexcept;
        Use& operator=(Use&&) = delete;
        ~Use();
        SQLite::Statement& operator*() const { return *statement_; }
        SQLite::Statement* operator->() const { return statement_; }

    private:
        friend class StatementCache;
        Use(SQLite::Statement* kept, bool* busy, std::unique_ptr<SQLite::Statement> own);

        SQLite::Statement* statement_;
        bool* busy_;  // the kept statement's flag; null for a statement of its own
        std::unique_ptr<SQLite::Statement> own_;
    };

    Use use(std::string_view sql);
    SQLite::Database& database() { return database_; }

private:
    struct Kept {
        std::unique_ptr<SQLite::Statement> statement;
        bool busy = false;
    };
    SQLite::Database& database_;
    std::unordered_map<std::string, Kept> kept_;
};

// What tells whether the catalog changed between two reads on one connection: SQLite's count
// of commits by other connections and this connection's count of rows it changed. Read before
// a read transaction's first statement, it is at most as new as the snapshot the statement
// reads; two equal stamps mean the catalog did not change between them.
struct ChangeStamp {
    qint64 dataVersion = -1;
    qint64 changes = -1;

    bool operator==(const ChangeStamp&) const = default;
};
ChangeStamp changeStamp(SQLite::Database& database);

// Where the last pages read of a few folders ended (Catalog::children): the next page of one of
// them, asked for at that offset while the catalog is as it was, begins after the last row
// read, sought in the folder's index, instead of stepping over every row before it again.
class PageEnds {
public:
    struct End {
        QString domain;
        QString parentPath;
        qint64 offset = 0;     // of the row after the page
        ChangeStamp stamp;     // when the page was read
        bool batched = false;  // read inside an open batch
        bool isDirectory = false;
        QString name;  // the page's last row
    };

    // The end of the folder's page that ended at `offset`, when the catalog is still as it was
    // (`stamp`, in or out of a batch as then).
    const End* find(const QString& domain, const QString& parentPath, qint64 offset,
                    const ChangeStamp& stamp, bool batched) const;
    void remember(End end);
    // A batch was rolled back: what its pages read may be gone, though no stamp changed.
    void forget() { ends_ = {}; }

private:
    static constexpr size_t kept = 4;
    std::array<std::optional<End>, kept> ends_;
    size_t next_ = 0;
};

// The drive's change anchor: 0 before its first write.
qint64 readAnchor(StatementCache& statements, const QString& domain);

// Whether the connection is inside a transaction that outlives a single call: only a batch of
// reconciliations (Catalog::batchReconciliations) stays open between two calls.
bool inBatch(SQLite::Database& database);
// Opens a batch on the connection, after committing every batch this thread holds open on
// its other connections. `ended`, when given, hears once how the batch ends: kept (committed)
// or not (its commit failed, it was rolled back, or SQLite took it back itself), whoever ends it.
void beginBatch(SQLite::Database& database, std::function<void(bool kept)> ended = {});
// Commits the connection's open batch, if there is one; rolls it back and rethrows when the
// commit fails.
void commitBatch(SQLite::Database& database);
// Rolls the connection's open batch back, if there is one.
void rollbackBatch(SQLite::Database& database);
// Commits the connection's open batch (as commitBatch), then every batch this thread holds
// open on its other connections; one of those that fails is rolled back and only logged. A
// batch holds the write lock until its thread's event loop commits it, so a write that waited
// for it on the same thread would wait the whole busy timeout and fail: every write begins
// with this.
void commitThreadBatches(SQLite::Database& database);

// Runs `body` in one transaction of the given kind; it is rolled back when body throws.
template <typename Body>
auto inTransaction(SQLite::Database& database, SQLite::TransactionBehavior behavior, Body&& body) {
    try {
        SQLite::Transaction transaction(database, behavior);
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            transaction.commit();
        } else {
            auto result = body();
            transaction.commit();
            return result;
        }
    } catch (...) {
        noteFailure(database);
        throw;
    }
}

// Runs `body` in a deferred read transaction (one consistent snapshot). Inside an open batch
// the batch is that snapshot, with what it wrote.
template <typename Body>
auto read(SQLite::Database& database, Body&& body) {
    if (inBatch(database)) {
        return body();
    }
    return inTransaction(database, SQLite::TransactionBehavior::DEFERRED, std::forward<Body>(body));
}

// Runs `body` in one write transaction, taken at once so a reader never has to upgrade its
// lock (which SQLite refuses under WAL instead of waiting). The thread's open batches are
// committed first: every other write commits on its own, as it always did.
template <typename Body>
auto write(SQLite::Database& database, Body&& body) {
    commitThreadBatches(database);
    return inTransaction(database, SQLite::TransactionBehavior::IMMEDIATE,
                         std::forward<Body>(body));
}

}  // namespace zephrilon::CatalogSql
