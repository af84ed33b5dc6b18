#include "Shared/Catalog/CatalogNameIndex.h"

#include "Shared/Catalog/CatalogSql.h"

#include <algorithm>

namespace zephrilon::CatalogSql {

NameIndex::NameIndex(StatementCache& statements, bool writes) {
    if (writes) {
        add_.emplace(statements.use("INSERT INTO itemName (rowid, name) VALUES (?, ?)"));
        remove_.emplace(
            statements.use("INSERT INTO itemName (itemName, rowid, name) VALUES ('delete', ?, ?)"));
    }
}

void NameIndex::add(qint64 rowid, const QString& name) {
    if (add_) {
        added_.emplace_back(rowid, name);
    }
}

void NameIndex::remove(qint64 rowid, const QString& name) {
    if (remove_) {
        removed_.emplace_back(rowid, name);
    }
}

void NameIndex::write() {
    if (remove_) {
        run(**remove_, removed_);
        run(**add_, added_);
    }
}

void NameIndex::run(SQLite::Statement& statement, std::vector<Change>& changes) {
    std::sort(changes.begin(), changes.end(),
              [](const Change& one, const Change& other) { return one.first < other.first; });
    for (const auto& [rowid, name] : changes) {
        statement.reset();
        statement.bind(1, int64_t(rowid));
        bindText(statement, 2, name);
        statement.exec();
    }
    changes.clear();
}

void removeDomainNames(SQLite::Database& database, const QString& domain) {
    SQLite::Statement remove(database,
                             "INSERT INTO itemName (itemName, rowid, name) "
                             "SELECT 'delete', rowid, name FROM item WHERE domain = ?");
    bindText(remove, 1, domain);
    remove.exec();
}

void removeNamesBeneath(SQLite::Database& database, const QString& domain, const QString& folder) {
    SQLite::Statement remove(
        database,
        "INSERT INTO itemName (itemName, rowid, name) "
        "SELECT 'delete', rowid, name FROM item WHERE domain = ? AND path >= ? "
        "AND path < ?");
    bindText(remove, 1, domain);
    bindBeneath(remove, 2, folder);
    remove.exec();
}

QStringView indexedRun(QStringView query) {
    constexpr qsizetype shortest = 3;
    QStringView longest;
    qsizetype longestLength = 0;
    qsizetype start = 0;
    qsizetype length = 0;  // code points in the run so far
    for (qsizetype index = 0; index <= query.size(); ++index) {
        const bool ends = index == query.size() || query[index] == u'%' || query[index] == u'_';
        if (ends) {
            if (length > longestLength) {
                longest = query.mid(start, index - start);
                longestLength = length;
            }
            start = index + 1;
            length = 0;
        } else if (!(query[index].isLowSurrogate() && index > start &&
                     query[index - 1].isHighSurrogate())) {
            ++length;
        }
    }
    return longestLength >= shortest ? longest : QStringView();
}

}  // namespace zephrilon::CatalogSql
