// The queries that page folders, look items up by id and answer change enumerations.

#include "Shared/Catalog/Catalog.h"
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {

using CatalogSql::bindText;

std::optional<CatalogItem> Catalog::item(const QString& id) {
    // One statement reads one snapshot by itself (or the open batch's): no transaction of its
    // own around it, whose beginning and commit would cost more than the lookup.
    const auto select = statements_->use("SELECT * FROM item WHERE id = ? AND deleted = 0");
    bindText(*select, 1, id);
    if (!select->executeStep()) {
        return std::nullopt;
    }
    return CatalogSql::readItem(*select);
}

QList<CatalogItem> Catalog::items(const QList<QString>& ids) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(db, "SELECT * FROM item WHERE id = ? AND deleted = 0");
        QList<CatalogItem> rows;
        for (const QString& id : ids) {
            select.reset();
            bindText(select, 1, id);
            if (select.executeStep()) {
                rows.append(CatalogSql::readItem(select));
            }
        }
        return rows;
    });
}

QList<CatalogItem> Catalog::children(const QString& domain, const QString& parentPath, int limit,
                                     qint64 offset) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        const CatalogSql::StatementCache::Use select = statements_->use(
            "SELECT * FROM item WHERE domain = ? AND parentPath = ? AND deleted = 0 "
            "ORDER BY isDirectory DESC, name LIMIT ? OFFSET ?");
        bindText(*select, 1, domain);
        bindText(*select, 2, parentPath);
        select->bind(3, limit);
        select->bind(4, int64_t(offset));
        QList<CatalogItem> rows = CatalogSql::readItems(*select);
        // Every row holds the texts asked by: one copy of each serves them all.
        for (CatalogItem& row : rows) {
            row.domain = domain;
            row.parentPath = parentPath;
        }
        return rows;
    });
}

QList<QString> Catalog::knownDirectories(const QString& domain, int limit) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(db,
                                 "SELECT path FROM item WHERE domain = ? AND isDirectory = 1 AND "
                                 "deleted = 0 ORDER BY anchor DESC LIMIT ?");
        bindText(select, 1, domain);
        select.bind(2, limit);
        QList<QString> paths;
        while (select.executeStep()) {
            paths.append(CatalogSql::text(select.getColumn(0)));
        }
        return paths;
    });
}

Catalog::Changes Catalog::changes(const QString& domain, qint64 since) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        SQLite::Statement select(db, "SELECT * FROM item WHERE domain = ? AND anchor > ?");
        bindText(select, 1, domain);
        select.bind(2, int64_t(since));
        QList<CatalogItem> rows = CatalogSql::readItems(select);
        Changes changes;
        for (const CatalogItem& row : std::as_const(rows)) {
            if (row.deleted) {
                changes.deletedIDs.append(row.id);
            }
        }
        // Moved, not copied: a change enumeration after a walk can be of every row.
        changes.updated.reserve(rows.size() - changes.deletedIDs.size());
        for (CatalogItem& row : rows) {
            if (!row.deleted) {
                row.domain = domain;
                changes.updated.append(std::move(row));
            }
        }
        changes.anchor = CatalogSql::readAnchor(*statements_, domain);
        return changes;
    });
}

qint64 Catalog::currentAnchor(const QString& domain) {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] { return CatalogSql::readAnchor(*statements_, domain); });
}

}  // namespace zephrilon
