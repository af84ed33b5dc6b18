#pragma once

// The catalog's name index: the FTS5 table `itemName`, trigrams of the `name` of every row of
// `item` (tombstones included), with `item` as its external content, keyed by rowid. It is
// written only here, by the catalog's own writes and inside their transactions: SQLite keeps no
// link between the two tables, so a row written past this class would be missing from the
// index (or stay in it), and search would silently miss it. No trigger does this work: FTS5
// flushes its pending changes at every statement savepoint, and a trigger runs inside one, which
// made bulk inserts several times slower. Included only by catalog sources.

#include <SQLiteCpp/SQLiteCpp.h>
#include <QString>
#include <QStringView>
#include <optional>

namespace zephrilon::CatalogSql {

// Prepared index writes for one write transaction; none when the connection was told to leave
// the index alone (a benchmark's).
class NameIndex {
public:
    NameIndex(SQLite::Database& database, bool writes);

    // A row was inserted with this rowid and name.
    void add(qint64 rowid, const QString& name);
    // A row is about to be deleted, or renamed from `name`: the index needs the exact name it
    // was given for that row.
    void remove(qint64 rowid, const QString& name);

private:
    std::optional<SQLite::Statement> add_;
    std::optional<SQLite::Statement> remove_;
};

// Every row of the drive is about to be deleted.
void removeDomainNames(SQLite::Database& database, const QString& domain);
// Every row of the drive beneath `folder` is about to be deleted.
void removeNamesBeneath(SQLite::Database& database, const QString& domain, const QString& folder);

// The longest run of the query without "%" or "_" (the first of equally long ones), when it
// holds at least three characters (code points): the part of a LIKE pattern the index can
// narrow by. Shorter runs give nothing. SQLite 3.40's trigram LIKE finds no rows at all for a
// pattern whose literal runs are all under three characters but three bytes or more long ("ré",
// "日"), so a query is never handed to the index whole.
QStringView indexedRun(QStringView query);

}  // namespace zephrilon::CatalogSql
