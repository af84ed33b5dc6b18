// The queries that page folders, look items up by id and answer change enumerations.

#include "Shared/Catalog/Catalog.h"

#include <limits>
#include <string>
#include <string_view>
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {

using CatalogSql::bindText;
using CatalogSql::DirectStatement;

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
    // Whether an open batch's writes are seen: when it ends, the next page is read afresh.
    const bool batched = CatalogSql::inBatch(db);
    return CatalogSql::read(db, [&] {
        // Read first, so that it is never newer than what the page reads.
        const CatalogSql::ChangeStamp stamp = CatalogSql::changeStamp(db);
        const std::string drive = domain.toStdString();
        const std::string folder = parentPath.toStdString();
        // A negative limit, as SQLite's, sets none.
        const qsizetype most = limit < 0 ? std::numeric_limits<qsizetype>::max() : limit;
        QList<CatalogItem> rows;
        // Appends at most `limit` rows of `select` to `rows`, each with the one copy of the texts
        // asked by.
        const auto take = [&](DirectStatement& select) {
            while (rows.size() < most && select.step()) {
                CatalogItem row = select.item(domain);
                row.parentPath = parentPath;
                rows.append(std::move(row));
            }
        };
        constexpr std::string_view live =
            "SELECT * FROM item WHERE domain = ?1 AND parentPath = ?2 AND deleted = 0 ";
        const CatalogSql::PageEnds::End* end =
            pageEnds_->find(domain, parentPath, offset, stamp, batched);
        if (end == nullptr) {
            DirectStatement select(
                db, std::string(live) + "ORDER BY isDirectory DESC, name LIMIT ?3 OFFSET ?4");
            select.bindText(1, drive);
            select.bindText(2, folder);
            select.bindInt64(3, limit);
            select.bindInt64(4, offset);
            take(select);
        } else {
            // The rows after the last one read, in the same order: the folders after its name
            // (when it was a folder), then the files after it, or from the first.
            const std::string last = end->name.toStdString();
            const auto after = [&](bool isDirectory, bool fromFirst) {
                DirectStatement select(db, std::string(live) + "AND isDirectory = ?3 " +
                                               (fromFirst ? "" : "AND name > ?4 ") +
                                               "ORDER BY name LIMIT ?5");
                select.bindText(1, drive);
                select.bindText(2, folder);
                select.bindInt64(3, isDirectory ? 1 : 0);
                if (!fromFirst) {
                    select.bindText(4, last);
                }
                select.bindInt64(5, limit < 0 ? -1 : limit - rows.size());
                take(select);
            };
            after(end->isDirectory, false);
            if (end->isDirectory && rows.size() < most) {
                after(false, true);
            }
        }
        if (!rows.isEmpty()) {
            pageEnds_->remember({domain, parentPath, offset + rows.size(), stamp, batched,
                                 rows.last().isDirectory, rows.last().name});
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
