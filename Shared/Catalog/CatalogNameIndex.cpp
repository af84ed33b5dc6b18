/*
 * Buffers a write transaction's changes to the FTS5 name index and writes them in an order FTS5
 * keeps in memory, removals first and then additions, each sorted by rowid. It also builds each
 * file's kind mark, both in C++ and as an SQL expression for bulk removals, which must agree since
 * a removal needs the exact kind its row was added with. MarkedRows keeps whole mark row lists for
 * one change stamp, and indexedRun tells whether a query is long enough for trigrams.
 */
#include "Shared/Catalog/CatalogNameIndex.h"

#include "Shared/Catalog/CatalogSql.h"

#include <sqlite3.h>
#include <algorithm>
#include <array>
#include <string>

namespace zephrilon::CatalogSql {

// Without writes, add_ and remove_ stay empty, so add, remove and write all do nothing.
NameIndex::NameIndex(StatementCache& statements, bool writes) {
    if (writes) {
        add_.emplace(statements.use("INSERT INTO itemName (rowid, name, kind) VALUES (?, ?, ?)"));
        remove_.emplace(
            statements.use("INSERT INTO itemName (itemName, rowid, name, kind) "
                           "VALUES ('delete', ?, ?, ?)"));
    }
}

void NameIndex::add(qint64 rowid, const QString& name, bool isDirectory) {
    if (add_) {
        added_.push_back({rowid, name, isDirectory});
    }
}

void NameIndex::remove(qint64 rowid, const QString& name, bool isDirectory) {
    if (remove_) {
        removed_.push_back({rowid, name, isDirectory});
    }
}

// Only remove_ is tested because the constructor sets both or neither; removals go first so a
// rename's old name leaves before its new one arrives.
void NameIndex::write() {
    if (remove_) {
        run(**remove_, removed_);
        run(**add_, added_);
    }
}

// Sorting by rowid keeps FTS5 gathering in memory instead of writing a segment per out-of-order
// change; clearing leaves the list empty for the next transaction.
void NameIndex::run(SQLite::Statement& statement, std::vector<Change>& changes) {
    std::sort(changes.begin(), changes.end(),
              [](const Change& one, const Change& other) { return one.rowid < other.rowid; });
    for (const Change& change : changes) {
        statement.reset();
        statement.bind(1, int64_t(change.rowid));
        bindText(statement, 2, change.name);
        if (change.isDirectory) {
            // A folder's kind never depends on its name, so a renamed folder keeps the same mark.
            statement.bind(3, folderMark);
        } else {
            bindText(statement, 3, firstByteMark(change.name));
        }
        statement.exec();
    }
    changes.clear();
}

QString firstByteMark(const QString& name) {
    // The first byte of the name's UTF-8 comes from its first character, or its first two where
    // they are a surrogate pair.
    const QByteArray bytes = QStringView(name).first(std::min<qsizetype>(name.size(), 2)).toUtf8();
    // For "a" the first UTF-8 byte is 0x61, giving "/61"; an empty name gives "/" with no byte.
    return bytes.isEmpty() ? QStringLiteral("/") : firstByteMark((unsigned char)(bytes[0]));
}

QString firstByteMark(unsigned char byte) {
    // Made once: one is bound for every file the index is given.
    static const std::array<QString, 256> marks = [] {
        std::array<QString, 256> made;
        for (uint value = 0; value < 256; ++value) {
            // Two lower-case hex digits, padded: byte 10 gives "/0a", byte 255 "/ff".
            made[value] = QStringLiteral("/%1").arg(value, 2, 16, QLatin1Char('0'));
        }
        return made;
    }();
    return marks[byte];
}

// Yields the same mark as firstByteMark, so rows removed through INSERT … SELECT give the index
// the kind they were added with.
std::string nameIndexKindSql() {
    // An empty name gives "/", as firstByteMark does.
    return std::string("CASE WHEN isDirectory THEN '") + folderMark +
           "' ELSE '/' || lower(hex(substr(CAST(name AS BLOB), 1, 1))) END";
}

void removeDomainNames(SQLite::Database& database, const QString& domain) {
    SQLite::Statement remove(database, std::string("INSERT INTO itemName (itemName, rowid, name, "
                                                   "kind) SELECT 'delete', rowid, name, ") +
                                           nameIndexKindSql() + " FROM item WHERE domain = ?");
    bindText(remove, 1, domain);
    remove.exec();
}

void removeNamesBeneath(SQLite::Database& database, const QString& domain, const QString& folder) {
    SQLite::Statement remove(database,
                             std::string("INSERT INTO itemName (itemName, rowid, name, kind) "
                                         "SELECT 'delete', rowid, name, ") +
                                 nameIndexKindSql() +
                                 " FROM item WHERE domain = ? AND path >= ? AND path < ?");
    bindText(remove, 1, domain);
    bindBeneath(remove, 2, folder);
    remove.exec();
}

// A changed stamp means the catalog moved on: kept lists are dropped and null tells the search to
// ask the index for marks with the query.
MarkedRows* MarkedRows::current(SQLite::Database& database) {
    const ChangeStamp stamp = changeStamp(database);
    if (stamp == stamp_) {
        return this;
    }
    stamp_ = stamp;
    rows_.clear();
    return nullptr;
}

const std::vector<qint64>* MarkedRows::rows(SQLite::Database& database, const QString& mark,
                                            bool& mayRead) {
    auto found = rows_.find(mark);
    if (found == rows_.end()) {
        if (!mayRead) {
            return nullptr;
        }
        mayRead = false;
        // One row past keptRows is read, so a larger mark is recognised without reading it whole
        // and kept as none, never read again for this stamp.
        SQLite::Statement select(database,
                                 "SELECT rowid FROM itemName WHERE itemName MATCH ? LIMIT ?");
        // The quotes make FTS5 match the mark as one phrase, e.g. "/61".
        bindText(select, 1, QLatin1Char('"') + mark + QLatin1Char('"'));
        select.bind(2, int64_t(keptRows + 1));
        std::vector<qint64> rowids;
        while (select.executeStep()) {
            rowids.push_back(select.getColumn(0).getInt64());
        }
        found = rows_.insert(mark, qint64(rowids.size()) > keptRows
                                       ? std::nullopt
                                       : std::optional<std::vector<qint64>>(std::move(rowids)));
    }
    // Null both for a mark left unread (mayRead already spent) and for one over keptRows.
    return found->has_value() ? &**found : nullptr;
}

QStringView indexedRun(QStringView query) {
    constexpr qsizetype shortest = 3;
    qsizetype length = 0;  // code points
    // Stops after three code points; a low surrogate after a high one completes a pair and is not
    // counted again, so "ab" and one emoji make three.
    for (qsizetype index = 0; index < query.size() && length < shortest; ++index) {
        if (!(query[index].isLowSurrogate() && index > 0 && query[index - 1].isHighSurrogate())) {
            ++length;
        }
    }
    return length >= shortest ? query : QStringView();
}

}  // namespace zephrilon::CatalogSql
