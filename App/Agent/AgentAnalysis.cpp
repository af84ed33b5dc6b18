/*
 * Answers an assistant's storage questions from the catalogue: duplicate groups across drives,
 * each drive's largest files, the newest files, and a cleanup proposal of duplicates and
 * long-unchanged large files. Most answers read a drive's window as light briefs and weigh and
 * sort all of them. They then fetch whole rows only for the few they list, matched by id through
 * wholeRows, and skip any row that is gone. Catalogue failures are logged and give empty results
 * rather than errors. Byte totals are added with saturatedSum, so they stop at the largest qint64
 * instead of wrapping.
 */
#include "App/Agent/AgentAnalysis.h"

#include <QHash>
#include <algorithm>
#include <limits>

#include "App/Engine/DuplicateFinder.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon::AgentAnalysis {

namespace {

// How many groups and stale files a cleanup proposal lists.
constexpr qsizetype listedGroups = 15;
constexpr qsizetype listedStaleFiles = 20;
// The size below which a cleanup proposal does not look for duplicates.
constexpr qint64 cleanupDuplicateMinimum = 65536;

// Adds two sizes, returning qint64's maximum on overflow: the maximum plus 1 stays the maximum.
qint64 saturatedSum(qint64 a, qint64 b) {
    qint64 sum = 0;
    return qAddOverflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

// The drive's window, as briefs: the answers weigh every row of it but list only a few, which
// they then read whole. No rows when the query fails.
QList<CatalogItemBrief> window(Catalog& catalog, const RuntimeConfig::Drive& drive) {
    try {
        return catalog.allBriefs(drive.domainIdentifier, driveWindow);
    } catch (const std::exception& error) {
        qCDebug(lcAgent, "catalog window failed: %s", error.what());
        return {};
    }
}

// The whole rows of the briefs an answer lists, by id; a row gone since the window was read is
// not there, and none are when the query fails.
template <typename Listed, typename IdOf>
QHash<QString, CatalogItem> wholeRows(Catalog& catalog, const QList<Listed>& listed, IdOf idOf) {
    // Collects the ids in the caller's order; the result is a hash so each caller can walk its own
    // sorted list, look rows up and skip any that are missing.
    QList<QString> ids;
    ids.reserve(listed.size());
    for (const Listed& each : listed) {
        ids.append(idOf(each));
    }
    QHash<QString, CatalogItem> rows;
    try {
        for (CatalogItem& row : catalog.items(ids)) {
            // Rows are moved into the hash keyed by their id; a repeated id keeps the later row.
            rows.insert(row.id, std::move(row));
        }
    } catch (const std::exception& error) {
        qCDebug(lcAgent, "catalog rows failed: %s", error.what());
    }
    return rows;
}

// A date as a tool writes it: the date itself (written in UTC to whole seconds), or "" when
// there is none.
QVariant dateValue(const std::optional<QDateTime>& date) {
    return date ? QVariant(*date) : QVariant(QString());
}

// Stable, largest first.
void sortBySize(QList<const CatalogItemBrief*>& rows) {
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const CatalogItemBrief* a, const CatalogItemBrief* b) { return a->size > b->size; });
}

}  // namespace

QList<DuplicateGroup> duplicateGroups(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                                      qint64 minimumSize) {
    QHash<QString, QString> names;
    QList<QString> domains;
    for (const RuntimeConfig::Drive& drive : drives) {
        // Drives are deduplicated by domain identifier, keeping the first display name, so each
        // domain is queried once.
        if (!names.contains(drive.domainIdentifier)) {
            names.insert(drive.domainIdentifier, drive.displayName);
            domains.append(drive.domainIdentifier);
        }
    }
    QList<CatalogItem> rows;
    try {
        // On failure rows stays empty and DuplicateFinder gets no candidates, so the answer is no
        // groups.
        rows = catalog.duplicateCandidates(domains, minimumSize);
    } catch (const std::exception& error) {
        qCDebug(lcAgent, "duplicate candidates failed: %s", error.what());
    }
    QList<DuplicateCandidate> candidates;
    candidates.reserve(rows.size());
    for (const CatalogItem& row : std::as_const(rows)) {
        // A domain without a known drive name is shown by its identifier.
        candidates.append({row.domain, names.value(row.domain, row.domain), row.path, row.name,
                           row.size, row.modified, std::nullopt});
    }
    return DuplicateFinder::groups(candidates, minimumSize);
}

qint64 wastedBytes(const DuplicateGroup& group) {
    // An empty group gives 0 rather than size times -1.
    if (group.copies.isEmpty()) {
        return 0;
    }
    qint64 wasted = 0;
    // One copy is kept and the rest count as reclaimable: three copies of 10 MB give 20 MB. A
    // product that overflows reports qint64's maximum.
    if (qMulOverflow(group.size, qint64(group.copies.size() - 1), &wasted)) {
        return std::numeric_limits<qint64>::max();
    }
    return wasted;
}

QVariantMap groupRow(const DuplicateGroup& group, bool withSpansDrives) {
    QVariantList copies;
    copies.reserve(group.copies.size());
    for (const DuplicateCandidate& copy : group.copies) {
        copies.append(QVariantMap{{QStringLiteral("drive"), copy.driveName},
                                  {QStringLiteral("path"), copy.path}});
    }
    QVariantMap row{{QStringLiteral("name"), group.name},
                    {QStringLiteral("size_bytes"), group.size},
                    {QStringLiteral("reclaimable_bytes"), wastedBytes(group)},
                    {QStringLiteral("copies"), copies}};
    // spans_drives is included only on request; findDuplicates asks for it, cleanup does not.
    if (withSpansDrives) {
        row.insert(QStringLiteral("spans_drives"), group.spansDrives());
    }
    return row;
}

Duplicates findDuplicates(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                          qint64 minimumSize, qsizetype limit) {
    const QList<DuplicateGroup> groups = duplicateGroups(catalog, drives, minimumSize);
    Duplicates found;
    // reclaimableBytes sums only the listed groups, the first limit in DuplicateFinder's order.
    for (const DuplicateGroup& group : groups.first(std::min(limit, groups.size()))) {
        found.groups.append(groupRow(group, true));
        found.reclaimableBytes = saturatedSum(found.reclaimableBytes, wastedBytes(group));
    }
    return found;
}

QVariantMap storageRow(Catalog& catalog, const RuntimeConfig::Drive& drive, qsizetype limit) {
    const QList<CatalogItemBrief> rows = window(catalog, drive);
    QList<const CatalogItemBrief*> files;
    qint64 knownBytes = 0;
    for (const CatalogItemBrief& row : rows) {
        // Directories and files of size 0 or below are left out of both counts and the ranking.
        if (!row.isDirectory && row.size >= 1) {
            files.append(&row);
            knownBytes = saturatedSum(knownBytes, row.size);
        }
    }
    // known_files and known_bytes are taken over the whole window before the list is cut to limit.
    sortBySize(files);
    QVariantList largest;
    const qsizetype knownFiles = files.size();
    files.resize(std::min(limit, files.size()));
    // files points into rows, which lives to the end of the function.
    const auto whole =
        wholeRows(catalog, files, [](const CatalogItemBrief* brief) { return brief->id; });
    for (const CatalogItemBrief* brief : std::as_const(files)) {
        const auto row = whole.constFind(brief->id);
        // A file gone since the window was read is skipped, so largest can hold fewer than limit
        // entries.
        if (row == whole.cend()) {
            continue;
        }
        largest.append(QVariantMap{{QStringLiteral("name"), row->name},
                                   {QStringLiteral("path"), row->path},
                                   {QStringLiteral("size_bytes"), row->size},
                                   {QStringLiteral("downloaded"), row->materialized}});
    }
    return {{QStringLiteral("drive"), drive.displayName},
            {QStringLiteral("known_files"), qint64(knownFiles)},
            {QStringLiteral("known_bytes"), knownBytes},
            {QStringLiteral("largest"), largest}};
}

QVariantList recentRows(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                        qsizetype limit) {
    // The windows stay whole while only positions are sorted, by a key worked out once.
    struct Dated {
        qint64 modified;
        const CatalogItemBrief* row;
        const QString* driveName;
    };
    QList<QList<CatalogItemBrief>> windows;
    // Reserving one slot per drive keeps windows from reallocating while Dated entries hold
    // pointers into the windows already read.
    windows.reserve(drives.size());
    QList<Dated> dated;
    for (const RuntimeConfig::Drive& drive : drives) {
        windows.append(window(catalog, drive));
        for (const CatalogItemBrief& row : std::as_const(windows.last())) {
            // Files without a modification date cannot be ranked and are left out.
            if (!row.isDirectory && row.modified) {
                dated.append({row.modified->toMSecsSinceEpoch(), &row, &drive.displayName});
            }
        }
    }
    // Newest first; among equal times the stable sort keeps drive order, then window order.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const Dated& a, const Dated& b) { return a.modified > b.modified; });
    QVariantList rows;
    dated.resize(std::min(limit, dated.size()));
    const auto whole = wholeRows(catalog, dated, [](const Dated& each) { return each.row->id; });
    for (const Dated& each : std::as_const(dated)) {
        const auto item = whole.constFind(each.row->id);
        if (item == whole.cend()) {
            continue;
        }
        QVariantMap row{{QStringLiteral("name"), item->name},
                        {QStringLiteral("drive"), *each.driveName},
                        {QStringLiteral("path"), item->path},
                        {QStringLiteral("modified"), dateValue(item->modified)},
                        {QStringLiteral("downloaded"), item->materialized}};
        // size_bytes is left out when the size is negative.
        if (item->size >= 0) {
            row.insert(QStringLiteral("size_bytes"), item->size);
        }
        rows.append(row);
    }
    return rows;
}

std::optional<QDateTime> staleCutOff(const QDateTime& now, qint64 days) {
    // Far beyond any date the calendar holds; also keeps the negation below from overflowing.
    constexpr qint64 calendarReach = qint64(1) << 40;
    // Day counts out of this range give no cut-off instead of a date.
    if (days > calendarReach || days < -calendarReach) {
        return std::nullopt;
    }
    // A positive count looks back, so 30 gives now minus 30 days; a negative count gives a cut-off
    // in the future.
    const QDateTime cutOff = now.addDays(-days);
    if (!cutOff.isValid()) {
        return std::nullopt;
    }
    return cutOff;
}

Cleanup cleanup(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                const std::optional<QDateTime>& cutOff, qint64 minimumSize) {
    // Duplicates always use the fixed cleanupDuplicateMinimum; minimumSize applies only to stale
    // files.
    const QList<DuplicateGroup> groups = duplicateGroups(catalog, drives, cleanupDuplicateMinimum);
    qint64 duplicateBytes = 0;
    QVariantList groupRows;
    for (const DuplicateGroup& group : groups) {
        // duplicateBytes covers every group, while only the first listedGroups are listed.
        duplicateBytes = saturatedSum(duplicateBytes, wastedBytes(group));
        if (groupRows.size() < listedGroups) {
            groupRows.append(groupRow(group, false));
        }
    }

    struct Stale {
        CatalogItemBrief row;
        QString driveName;
    };
    QList<Stale> stale;
    qint64 staleBytes = 0;
    // With no cut-off no file is stale, and the stale part of the proposal is empty.
    if (cutOff) {
        for (const RuntimeConfig::Drive& drive : drives) {
            // The window is a temporary kept alive by the loop, so each matching row can be moved
            // out.
            for (CatalogItemBrief& row : window(catalog, drive)) {
                // A file is stale when its date is strictly before the cut-off and its size
                // reaches minimumSize.
                if (!row.isDirectory && row.size >= minimumSize && row.modified &&
                    *row.modified < *cutOff) {
                    // A negative size counts as 0, both in the total and in the sort below.
                    staleBytes = saturatedSum(staleBytes, std::max<qint64>(row.size, 0));
                    stale.append({std::move(row), drive.displayName});
                }
            }
        }
    }
    std::stable_sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) {
        return std::max<qint64>(a.row.size, 0) > std::max<qint64>(b.row.size, 0);
    });
    QVariantList staleRows;
    // Only the largest listedStaleFiles are fetched whole and written out.
    const QList<Stale> listed = stale.first(std::min(listedStaleFiles, stale.size()));
    const auto whole = wholeRows(catalog, listed, [](const Stale& each) { return each.row.id; });
    for (const Stale& each : listed) {
        const auto item = whole.constFind(each.row.id);
        if (item == whole.cend()) {
            continue;
        }
        QVariantMap row{{QStringLiteral("name"), item->name},
                        {QStringLiteral("drive"), each.driveName},
                        {QStringLiteral("path"), item->path},
                        {QStringLiteral("last_modified"), dateValue(item->modified)}};
        if (item->size >= 0) {
            row.insert(QStringLiteral("size_bytes"), item->size);
        }
        staleRows.append(row);
    }

    Cleanup proposal;
    // groups and staleFiles are full counts, not the numbers listed.
    proposal.groups = groups.size();
    proposal.staleFiles = stale.size();
    proposal.result = {
        {QStringLiteral("duplicates"), groupRows},
        {QStringLiteral("duplicate_reclaimable_bytes"), duplicateBytes},
        {QStringLiteral("stale_large_files"), staleRows},
        {QStringLiteral("stale_bytes"), staleBytes},
        {QStringLiteral("total_reclaimable_bytes"), saturatedSum(staleBytes, duplicateBytes)}};
    return proposal;
}

}  // namespace zephrilon::AgentAnalysis
