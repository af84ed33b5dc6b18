#pragma once

// The catalog's name index: the FTS5 table `itemName`, trigrams of the `name` of every row of
// `item` (tombstones included) and of its kind (folderMark for a folder, the mark of its name's
// first byte for a file), with the view `itemNameSource` over `item` as its external content,
// keyed by rowid. It is
// written only here, by the catalog's own writes and inside their transactions: SQLite keeps no
// link between the two tables, so a row written past this class would be missing from the
// index (or stay in it), and search would silently miss it. No trigger does this work: FTS5
// flushes its pending changes at every statement savepoint, and a trigger runs inside one, which
// made bulk inserts several times slower. Included only by catalog sources.

#include <SQLiteCpp/SQLiteCpp.h>
#include <QHash>
#include <QString>
#include <QStringView>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon::CatalogSql {

// The kind column of a folder's row in the name index: one trigram that no name holds, since a
// name never contains "/".
inline constexpr const char* folderMark = "///";
// The kind column of a file's row: "/" and the first byte of its name (UTF-8) in two lower-case
// hex digits, again one trigram no name holds, so the index alone gives the files holding a
// query whose names begin with one byte ("/61" for "a"). A file without a name has "/", which
// holds no trigram (such a name holds no query's trigrams either).
QString firstByteMark(const QString& name);
// The same for a byte.
QString firstByteMark(unsigned char byte);
// The kind column as an expression over `item`'s columns.
std::string nameIndexKindSql();

// Index writes for one write transaction, kept until write() puts them in the index; none when
// the connection was told to leave the index alone (a benchmark's). FTS5 gathers a
// transaction's changes in memory only while their rowids rise: a change to a rowid below the
// last one (or a row's new name right after its old one's removal, as in a rename) first writes
// what it gathered out as a segment of its own, which later merges then read and write again.
// So write() makes every removal first and then every addition, each in rowid order.
class NameIndex {
public:
    NameIndex(StatementCache& statements, bool writes);

    // A row was inserted with this rowid, name and kind.
    void add(qint64 rowid, const QString& name, bool isDirectory);
    // A row is deleted, renamed from `name` or changes its kind: the index needs the exact name
    // and kind it was given for that row.
    void remove(qint64 rowid, const QString& name, bool isDirectory);
    // Puts the changes in the index; before the transaction commits.
    void write();

private:
    struct Change {
        qint64 rowid;
        QString name;
        bool isDirectory;
    };
    static void run(SQLite::Statement& statement, std::vector<Change>& changes);

    std::optional<StatementCache::Use> add_;
    std::optional<StatementCache::Use> remove_;
    std::vector<Change> added_;
    std::vector<Change> removed_;
};

// The rows of the name index holding each kind mark, read whole and kept by one connection
// while the catalog stays as a search found it. A mark's rows do not depend on the query, and
// the index gives a query's rows with a mark only by stepping through all of the mark's rows
// (tens of thousands over a large catalog: about a millisecond each time), where the query's
// own rows are a few thousand at most when marks are asked for. So a search that finds the
// catalog as the last search asking for marks left it reads one mark it needs whole and keeps
// it; the query's rows with a kept mark are then its rows found in the kept list. The first
// search after a write (this connection's own, or another's commit) asks the index for the
// query's rows and the marks together, as before, so searches between a crawl's writes read no
// mark whole; so does every search for a mark with more than keptRows rows. Reading a mark
// costs about five of those lookups, so each search reads one mark at most. At most every
// rowid of the catalog is kept, 8 bytes each.
class MarkedRows {
public:
    // The rows kept for the catalog's state as `database` sees it in its open read transaction
    // (none kept yet when the state is new: the marks then go to the index with the query), or
    // null the first time a search finds that state.
    MarkedRows* current(SQLite::Database& database);
    // The rows holding `mark`, ascending, when kept; else, with `mayRead` (then cleared), read
    // whole and kept unless they are more than keptRows. Null when not kept.
    const std::vector<qint64>* rows(SQLite::Database& database, const QString& mark, bool& mayRead);

    // The most rows of one mark read whole: reading them costs about 0.1 µs a row (some 11 ms
    // for 100,000), five times what a lookup of the query's rows with the mark costs.
    static constexpr qint64 keptRows = 100'000;

private:
    ChangeStamp stamp_;
    QHash<QString, std::optional<std::vector<qint64>>> rows_;  // none: more than keptRows
};

// Every row of the drive is about to be deleted.
void removeDomainNames(SQLite::Database& database, const QString& domain);
// Every row of the drive beneath `folder` is about to be deleted.
void removeNamesBeneath(SQLite::Database& database, const QString& domain, const QString& folder);

// The query, every character of which stands for itself, when it holds at least three
// characters (code points): what the index can narrow by through the query's trigrams. A
// shorter one gives nothing.
QStringView indexedRun(QStringView query);

}  // namespace zephrilon::CatalogSql
