// The app's catalog queries and its two small updates. None of them changes an anchor.

#include <QStringList>

#include "Shared/Catalog/Catalog.h"
#include "Shared/Catalog/CatalogNameIndex.h"
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {

using CatalogSql::bindText;

QList<CatalogItem> Catalog::search(const QString& domain, const QString& query, int limit) {
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    // The name index narrows the rows by the query's longest literal run; the same LIKE
    // patterns as without it decide every row and its place. Joined in this order on purpose:
    // left to itself, the planner starts from the drive's index and reads every row of it.
    const QStringView run = CatalogSql::indexedRun(trimmed);
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(
            db, run.isEmpty()
                    ? "SELECT * FROM item WHERE domain = ? AND deleted = 0 AND name LIKE ? ORDER "
                      "BY CASE WHEN name LIKE ? THEN 0 ELSE 1 END, isDirectory DESC, name LIMIT ?"
                    : "SELECT item.* FROM itemName CROSS JOIN item ON item.rowid = itemName.rowid "
                      "WHERE itemName.name LIKE ? AND item.domain = ? AND item.deleted = 0 AND "
                      "item.name LIKE ? ORDER BY CASE WHEN item.name LIKE ? THEN 0 ELSE 1 END, "
                      "item.isDirectory DESC, item.name LIMIT ?");
        int index = 1;
        if (!run.isEmpty()) {
            bindText(select, index++, QLatin1Char('%') + run.toString() + QLatin1Char('%'));
        }
        bindText(select, index++, domain);
        bindText(select, index++, QLatin1Char('%') + trimmed + QLatin1Char('%'));
        bindText(select, index++, trimmed + QLatin1Char('%'));
        select.bind(index, limit);
        return CatalogSql::readItems(select);
    });
}

QList<CatalogItem> Catalog::allItems(const QString& domain, int limit) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(db,
                                 "SELECT * FROM item WHERE domain = ? AND deleted = 0\n"
                                 "ORDER BY anchor DESC LIMIT ?");
        bindText(select, 1, domain);
        select.bind(2, limit);
        return CatalogSql::readItems(select);
    });
}

QList<CatalogItemBrief> Catalog::allBriefs(const QString& domain, int limit) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(db,
                                 "SELECT id, isDirectory, size, modified FROM item\n"
                                 "WHERE domain = ? AND deleted = 0 ORDER BY anchor DESC LIMIT ?");
        bindText(select, 1, domain);
        select.bind(2, limit);
        QList<CatalogItemBrief> briefs;
        while (select.executeStep()) {
            CatalogItemBrief brief;
            brief.id = CatalogSql::text(select.getColumn(0));
            brief.isDirectory = select.getColumn(1).getInt() != 0;
            brief.size = select.getColumn(2).getInt64();
            const SQLite::Column modified = select.getColumn(3);
            if (!modified.isNull()) {
                brief.modified = CatalogSql::decodeDate(CatalogSql::text(modified));
            }
            briefs.append(std::move(brief));
        }
        return briefs;
    });
}

QList<CatalogItem> Catalog::duplicateCandidates(const QList<QString>& domains, qint64 minimumSize) {
    if (domains.isEmpty()) {
        return {};
    }
    QStringList marks;
    marks.fill(QStringLiteral("?"), domains.size());
    const QString placeholders = marks.join(QLatin1Char(','));
    const QString sql = QStringLiteral("SELECT * FROM item\nWHERE domain IN (") + placeholders +
                        QStringLiteral(
                            ") AND deleted = 0 AND isDirectory = 0\n  AND size >= ?\n  AND size "
                            "IN (\n    SELECT size FROM item\n    WHERE domain IN (") +
                        placeholders +
                        QStringLiteral(
                            ") AND deleted = 0 AND isDirectory = 0\n      AND size >= ?\n    "
                            "GROUP BY size HAVING COUNT(*) > 1\n  )");
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(db, sql.toStdString());
        int index = 1;
        for (int pass = 0; pass < 2; ++pass) {
            for (const QString& domain : domains) {
                bindText(select, index++, domain);
            }
            select.bind(index++, int64_t(minimumSize));
        }
        return CatalogSql::readItems(select);
    });
}

std::optional<CatalogItem> Catalog::item(const QString& domain, const QString& path) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&]() -> std::optional<CatalogItem> {
        SQLite::Statement select(
            db, "SELECT * FROM item WHERE domain = ? AND path = ? AND deleted = 0");
        bindText(select, 1, domain);
        bindText(select, 2, path);
        if (!select.executeStep()) {
            return std::nullopt;
        }
        return CatalogSql::readItem(select);
    });
}

void Catalog::setMaterialized(bool materialized, const QString& id) {
    SQLite::Database& db = *database_;
    CatalogSql::write(db, [&] {
        SQLite::Statement update(db, "UPDATE item SET materialized = ? WHERE id = ?");
        update.bind(1, materialized ? 1 : 0);
        bindText(update, 2, id);
        update.exec();
    });
}

QList<CatalogItem> Catalog::materializedItems(const std::optional<QString>& domain, int limit) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(
            db, domain ? "SELECT * FROM item WHERE materialized = 1 AND deleted = 0 AND domain = ? "
                         "ORDER BY size DESC LIMIT ?"
                       : "SELECT * FROM item WHERE materialized = 1 AND deleted = 0 "
                         "ORDER BY size DESC LIMIT ?");
        int index = 1;
        if (domain) {
            bindText(select, index++, *domain);
        }
        select.bind(index, limit);
        return CatalogSql::readItems(select);
    });
}

qint64 Catalog::materializedBytes(const std::optional<QString>& domain) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&]() -> qint64 {
        SQLite::Statement select(
            db, domain ? "SELECT COALESCE(SUM(size), 0) FROM item WHERE materialized = 1 AND "
                         "domain = ?"
                       : "SELECT COALESCE(SUM(size), 0) FROM item WHERE materialized = 1");
        if (domain) {
            bindText(select, 1, *domain);
        }
        return select.executeStep() ? select.getColumn(0).getInt64() : 0;
    });
}

QStringList Catalog::domains() {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        QStringList found;
        // One index seek per drive, not a scan of every row.
        std::optional<QString> last;
        for (;;) {
            SQLite::Statement next(db, last ? "SELECT MIN(domain) FROM item WHERE domain > ?"
                                            : "SELECT MIN(domain) FROM item");
            if (last) {
                bindText(next, 1, *last);
            }
            if (!next.executeStep() || next.getColumn(0).isNull()) {
                break;
            }
            last = CatalogSql::text(next.getColumn(0));
            found.append(*last);
        }
        SQLite::Statement anchors(db, "SELECT domain FROM domainState");
        while (anchors.executeStep()) {
            const QString domain = CatalogSql::text(anchors.getColumn(0));
            if (!found.contains(domain)) {
                found.append(domain);
            }
        }
        return found;
    });
}

void Catalog::removeDomain(const QString& domain) {
    SQLite::Database& db = *database_;
    CatalogSql::write(db, [&] {
        CatalogSql::removeDomainNames(db, domain);
        for (const char* sql :
             {"DELETE FROM item WHERE domain = ?", "DELETE FROM domainState WHERE domain = ?"}) {
            SQLite::Statement remove(db, sql);
            bindText(remove, 1, domain);
            remove.exec();
        }
    });
}

}  // namespace zephrilon
