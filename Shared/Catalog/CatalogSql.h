#pragma once

// Row mapping and transaction helpers shared by the catalog's query files. Included only by
// catalog sources, so SQLiteCpp stays out of every other translation unit.

#include <SQLiteCpp/SQLiteCpp.h>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "Shared/Catalog/CatalogItem.h"

namespace zephrilon::CatalogSql {

// Every query selects the item columns in table order, so rows map by position.
inline constexpr const char* itemColumns =
    "id, domain, path, parentPath, name, isDirectory, size, modified, materialized, pinned, "
    "deleted, anchor, hash";
// How many they are: a column selected after them ("SELECT *, rowid") has this index.
inline constexpr int itemColumnCount = 13;

// Dates are UTC text "yyyy-MM-dd HH:mm:ss.SSS", which orders correctly as text.
QString encodeDate(const QDateTime& date);
std::optional<QDateTime> decodeDate(const QString& text);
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

// Reads the current row of a statement that selected `itemColumns`.
CatalogItem readItem(SQLite::Statement& statement);
// Steps the statement to its end, reading every row.
QList<CatalogItem> readItems(SQLite::Statement& statement);
// Binds the thirteen fields to parameters 1 to 13, in column order.
void bindItem(SQLite::Statement& statement, const CatalogItem& item);
// The drive's change anchor: 0 before its first write.
qint64 readAnchor(SQLite::Database& database, const QString& domain);

// Runs `body` in one transaction of the given kind; it is rolled back when body throws.
template <typename Body>
auto inTransaction(SQLite::Database& database, SQLite::TransactionBehavior behavior, Body&& body) {
    SQLite::Transaction transaction(database, behavior);
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        transaction.commit();
    } else {
        auto result = body();
        transaction.commit();
        return result;
    }
}

// Runs `body` in a deferred read transaction (one consistent snapshot).
template <typename Body>
auto read(SQLite::Database& database, Body&& body) {
    return inTransaction(database, SQLite::TransactionBehavior::DEFERRED, std::forward<Body>(body));
}

// Runs `body` in one write transaction, taken at once so a reader never has to upgrade its
// lock (which SQLite refuses under WAL instead of waiting).
template <typename Body>
auto write(SQLite::Database& database, Body&& body) {
    return inTransaction(database, SQLite::TransactionBehavior::IMMEDIATE,
                         std::forward<Body>(body));
}

}  // namespace zephrilon::CatalogSql
