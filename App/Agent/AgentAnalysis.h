#pragma once

#include <QDateTime>
#include <QList>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "App/Engine/DuplicateGroup.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class Catalog;

// What the assistant's analysis tools compute from the catalog alone: duplicates, where the
// space goes, recent changes and stale large files over the drives given. A failing query
// counts as no rows. Rows are the tools' result objects, with snake-case keys.
namespace AgentAnalysis {

// The newest rows of a drive that the window-based answers consider.
constexpr int driveWindow = 20000;

// Likely duplicates among the drives' files of at least `minimumSize` bytes, the groups that
// waste most first.
QList<DuplicateGroup> duplicateGroups(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                                      qint64 minimumSize);
// size × (copies − 1), held at the largest value where it would overflow.
qint64 wastedBytes(const DuplicateGroup& group);
// {"name", "size_bytes", "reclaimable_bytes", ["spans_drives",] "copies": [{"drive", "path"}]}
QVariantMap groupRow(const DuplicateGroup& group, bool withSpansDrives);

// The groups of the drives' duplicates of at least `minimumSize` bytes that waste most, at most
// `limit` of them, and the bytes they waste together.
struct Duplicates {
    QVariantList groups;
    qint64 reclaimableBytes = 0;
};
Duplicates findDuplicates(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                          qint64 minimumSize, qsizetype limit);

// One drive's {"drive", "known_files", "known_bytes", "largest"}: its files of at least one
// byte within the window, the `limit` largest listed.
QVariantMap storageRow(Catalog& catalog, const RuntimeConfig::Drive& drive, qsizetype limit);

// The `limit` most recently modified dated files of the drives' windows, newest first.
QVariantList recentRows(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                        qsizetype limit);

// Files modified before this moment count as stale: `days` calendar days before `now`.
// Nothing (no file is stale) when that date cannot be formed.
std::optional<QDateTime> staleCutOff(const QDateTime& now, qint64 days);

// A cleanup proposal: the result without its note, and the counts over everything found.
struct Cleanup {
    QVariantMap result;
    qsizetype groups = 0;
    qsizetype staleFiles = 0;
};
// Duplicates of 64 KiB and more, and the window's files of at least `minimumSize` bytes
// modified strictly before `cutOff`; 15 groups and 20 stale files are listed, the totals cover
// all of them.
Cleanup cleanup(Catalog& catalog, const QList<RuntimeConfig::Drive>& drives,
                const std::optional<QDateTime>& cutOff, qint64 minimumSize);

}  // namespace AgentAnalysis
}  // namespace zephrilon
