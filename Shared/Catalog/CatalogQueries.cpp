// The app's catalog queries and its two small updates. None of them changes an anchor.

#include <sqlite3.h>
#include <QStringList>
#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Shared/Catalog/Catalog.h"
#include "Shared/Catalog/CatalogNameIndex.h"
#include "Shared/Catalog/CatalogSql.h"

namespace zephrilon {

using CatalogSql::bindText;

using CatalogSql::DirectStatement;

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
                brief.modified = CatalogSql::decodeDate(
                    std::string_view(modified.getText(), size_t(modified.getBytes())));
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
    // Each drive once, in the byte order of its identifier.
    std::vector<std::string> drives;
    for (const QString& domain : domains) {
        drives.push_back(domain.toStdString());
    }
    std::sort(drives.begin(), drives.end());
    drives.erase(std::unique(drives.begin(), drives.end()), drives.end());

    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        // Each drive's live files of the sizes that two live files or more have on all drives
        // together (a size repeated among the drives asked about is one of them), from the
        // smallest size asked for, in order of size (and rowid), sought in the index of files
        // by size; then the drives merged into one order.
        struct File {
            qint64 size;
            qint64 rowid;
        };
        std::vector<File> files;
        // The repeated sizes are walked in order and each drive's files of one sought in turn:
        // `size IN (SELECT ...)` would build a temporary index of the sizes for every drive. The
        // `+` keeps SQLite from carrying `shared.size >= ?` over to the files' size and seeking
        // them by that range, for every size, instead of by the size itself.
        DirectStatement sizes(
            db,
            "SELECT shared.size, file.rowid FROM fileSizeCount AS shared INDEXED BY "
            "fileSizeCount_shared CROSS JOIN item AS file INDEXED BY item_fileSize WHERE "
            "file.domain = ? AND shared.files > 1 AND shared.size >= ? AND file.deleted = 0 AND "
            "file.isDirectory = 0 AND file.size = +shared.size ORDER BY shared.size");
        const auto bySize = [](const File& a, const File& b) { return a.size < b.size; };
        for (const std::string& drive : drives) {
            const auto merged = std::ptrdiff_t(files.size());
            sizes.reset();
            sizes.bindText(1, drive);
            sizes.bindInt64(2, minimumSize);
            while (sizes.step()) {
                files.push_back({sizes.int64(0), sizes.int64(1)});
            }
            std::inplace_merge(files.begin(), files.begin() + merged, files.end(), bySize);
        }
        std::vector<qint64> shared;
        for (size_t start = 0, end = 0; start < files.size(); start = end) {
            while (end < files.size() && files[end].size == files[start].size) {
                ++end;
            }
            if (end - start > 1) {
                for (size_t index = start; index < end; ++index) {
                    shared.push_back(files[index].rowid);
                }
            }
        }
        files = {};
        if (shared.empty()) {
            return QList<CatalogItem>();
        }
        // Read in the table's order, then given in the drive's, by anchor and rowid, as the
        // drive's index on (domain, anchor) lists them. Only small keys are sorted; each row is
        // then moved once, into its place. One statement reads them all, their rowids handed
        // over as one JSON array, where a statement run again for each row would be reset and
        // set up again as many times.
        std::sort(shared.begin(), shared.end());
        std::string wanted = "[";
        for (const qint64 rowid : shared) {
            wanted += std::to_string(rowid);
            wanted += ',';
        }
        wanted.back() = ']';
        const size_t count = shared.size();
        shared = {};
        struct Key {
            size_t drive;
            qint64 anchor;
            qint64 rowid;
            size_t read;  // its place among the rows read
        };
        std::vector<Key> keys;
        keys.reserve(count);
        QList<CatalogItem> candidates;
        candidates.reserve(qsizetype(count));
        // Every row of a drive shares one copy of its identifier.
        QList<QString> driveNames;
        for (const std::string& drive : drives) {
            driveNames.append(QString::fromStdString(drive));
        }
        // Walked in the array's order, each row sought by its rowid: `rowid IN (SELECT ...)`
        // would first build a temporary index of them all.
        DirectStatement select(db,
                               "SELECT item.*, item.rowid FROM json_each(?) AS wanted CROSS JOIN "
                               "item ON item.rowid = wanted.value");
        select.bindText(1, wanted);
        wanted = {};
        while (select.step()) {
            const size_t drive = size_t(
                std::lower_bound(drives.begin(), drives.end(), select.bytes(1)) - drives.begin());
            CatalogItem item = select.item(driveNames.at(qsizetype(drive)));
            keys.push_back({drive, item.anchor, select.int64(CatalogSql::itemColumnCount),
                            size_t(candidates.size())});
            candidates.append(std::move(item));
        }
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return std::tie(a.drive, a.anchor, a.rowid) < std::tie(b.drive, b.anchor, b.rowid);
        });
        // The order as a permutation applied in place, one cycle after another: place `at`
        // takes the row read at `from[at]`; a place done points at itself.
        std::vector<size_t> from(keys.size());
        for (size_t at = 0; at < keys.size(); ++at) {
            from[at] = keys[at].read;
        }
        keys = {};
        for (size_t start = 0; start < from.size(); ++start) {
            if (from[start] == start) {
                continue;
            }
            CatalogItem first = std::move(candidates[qsizetype(start)]);
            size_t at = start;
            while (from[at] != start) {
                const size_t next = from[at];
                candidates[qsizetype(at)] = std::move(candidates[qsizetype(next)]);
                from[at] = at;
                at = next;
            }
            candidates[qsizetype(at)] = std::move(first);
            from[at] = at;
        }
        return candidates;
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
        // A tombstone is never downloaded: a fetch that ends after its file was deleted leaves it.
        SQLite::Statement update(db,
                                 "UPDATE item SET materialized = ? WHERE id = ? AND deleted = 0");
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

QHash<QString, qint64> Catalog::materializedBytes() {
    SQLite::Database& db = *database_;
    return CatalogSql::read(db, [&] {
        // The totals the catalog's triggers keep, one row per drive.
        SQLite::Statement select(db, "SELECT domain, bytes FROM downloadedTotal WHERE files > 0");
        QHash<QString, qint64> bytes;
        while (select.executeStep()) {
            bytes.insert(CatalogSql::text(select.getColumn(0)), select.getColumn(1).getInt64());
        }
        return bytes;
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
        if (writesNameIndex_) {
            CatalogSql::removeDomainNames(db, domain);
        }
        for (const char* sql :
             {"DELETE FROM item WHERE domain = ?", "DELETE FROM domainState WHERE domain = ?",
              "DELETE FROM crawlMark WHERE domain = ?"}) {
            SQLite::Statement remove(db, sql);
            bindText(remove, 1, domain);
            remove.exec();
        }
    });
}

}  // namespace zephrilon
