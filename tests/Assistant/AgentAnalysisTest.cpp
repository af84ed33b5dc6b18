/*
 * Exercises AgentAnalysis against a real Catalog held in a temporary SQLite file. Entries are put
 * in with reconcile, one drive and one parent folder at a time. Duplicate groups, per-drive
 * storage totals, recent changes, the stale cut-off and the cleanup proposal are then read back as
 * QVariant rows. The helpers file and folder build RcloneEntry values whose path joins the folder
 * and the name. The tests also pin edge cases: limits of zero, sizes of 0 or -1, undated files,
 * overflow of wasted bytes, and the window of newest rows per drive.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <limits>

#include "App/Agent/AgentAnalysis.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon {
namespace {

// Two drives with distinct domain identifiers. Rows report their display names, "Work" and "Home",
// under the "drive" key.
const RuntimeConfig::Drive work{QStringLiteral("d.work"), QStringLiteral("Work"),
                                QStringLiteral("work:"), QStringLiteral("s3")};
const RuntimeConfig::Drive home{QStringLiteral("d.home"), QStringLiteral("Home"),
                                QStringLiteral("home:"), QStringLiteral("drive")};

// Parses an ISO 8601 literal. A trailing Z makes the result UTC, and a malformed literal yields an
// invalid QDateTime rather than failing.
QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Builds a file entry whose path is Catalog::join of the folder and the name. The tests pass -1
// for a file whose size is not known, and leaving modified empty makes the entry undated.
RcloneEntry file(const QString& folder, const QString& name, qint64 size,
                 std::optional<QDateTime> modified = std::nullopt) {
    RcloneEntry entry;
    entry.path = Catalog::join(folder, name);
    entry.name = name;
    entry.size = size;
    entry.modTime = modified;
    return entry;
}

// A folder is a zero-sized entry with a fixed date and isDirectory set. Analyses that skip folders
// must therefore leave out an entry that is both dated and sized.
RcloneEntry folder(const QString& parent, const QString& name) {
    RcloneEntry entry = file(parent, name, 0, at("2020-01-01T00:00:00Z"));
    entry.isDirectory = true;
    return entry;
}

// A catalog of its own in a temporary folder.
struct TestCatalog {
    // Declared before catalog so that the folder exists when the catalog opens its file inside it.
    // Members are destroyed in reverse order, so the folder is removed only after the catalog is
    // gone.
    QTemporaryDir directory;
    Catalog catalog{directory.path() + QStringLiteral("/catalog.sqlite")};

    // Reconciles one parent folder of one drive with the given entries. A QString() parent stands
    // for the drive's top level.
    void put(const RuntimeConfig::Drive& drive, const QString& parent,
             const QList<RcloneEntry>& entries) {
        catalog.reconcile(drive.domainIdentifier, parent, entries);
    }
};

// Collects the "path" value of each row in row order, so tests can compare both the membership and
// the ordering.
QStringList names(const QVariantList& rows) {
    QStringList found;
    for (const QVariant& row : rows) {
        found.append(row.toMap().value(QStringLiteral("path")).toString());
    }
    return found;
}

TEST(AgentAnalysis, DuplicatesAreMatchedOnSizeAndNameAcrossDrives) {
    TestCatalog test;
    const qint64 big = 100'000;
    test.put(
        work, QString(),
        {file({}, QStringLiteral("Report.pdf"), big), file({}, QStringLiteral("small.txt"), 10),
         file({}, QStringLiteral("other.bin"), big), folder({}, QStringLiteral("Docs"))});
    test.put(
        home, QString(),
        {file({}, QStringLiteral("report.PDF"), big), file({}, QStringLiteral("small.txt"), 10),
         file({}, QStringLiteral("Report.pdf"), big)});

    const auto groups = AgentAnalysis::duplicateGroups(test.catalog, {work, home}, 65536);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(AgentAnalysis::wastedBytes(groups.first()), 2 * big);
    const QVariantMap row = AgentAnalysis::groupRow(groups.first(), true);
    EXPECT_EQ(row.value(QStringLiteral("size_bytes")), big);
    EXPECT_EQ(row.value(QStringLiteral("reclaimable_bytes")), 2 * big);
    EXPECT_EQ(row.value(QStringLiteral("spans_drives")), true);
    // Copies are expected ordered by drive and then by path, with Home's "Report.pdf" before
    // "report.PDF".
    QVariantList copies;
    for (const auto& [drive, path] :
         {std::pair{"Home", "Report.pdf"}, std::pair{"Home", "report.PDF"},
          std::pair{"Work", "Report.pdf"}}) {
        copies.append(QVariantMap{{QStringLiteral("drive"), QString::fromLatin1(drive)},
                                  {QStringLiteral("path"), QString::fromLatin1(path)}});
    }
    EXPECT_EQ(row.value(QStringLiteral("copies")), copies);
    // With the spans flag off, the row omits spans_drives entirely rather than setting it to
    // false.
    EXPECT_FALSE(AgentAnalysis::groupRow(groups.first(), false).contains("spans_drives"));

    // Only what is listed is totalled; a limit of 0 lists nothing.
    const auto listed = AgentAnalysis::findDuplicates(test.catalog, {work, home}, 1, 1);
    // With threshold 1 there are two groups: the reports and the small.txt pair. Limit 1 lists
    // only the report group, so the total is 200,000, not 200,010.
    EXPECT_EQ(listed.groups, QVariantList{AgentAnalysis::groupRow(groups.first(), true)});
    EXPECT_EQ(listed.reclaimableBytes, 2 * big);
    const auto none = AgentAnalysis::findDuplicates(test.catalog, {work, home}, 1, 0);
    EXPECT_TRUE(none.groups.isEmpty());
    EXPECT_EQ(none.reclaimableBytes, 0);
    // With room for both groups, the total grows by the 10 bytes of the second small.txt copy.
    EXPECT_EQ(AgentAnalysis::findDuplicates(test.catalog, {work, home}, 1, 25).reclaimableBytes,
              2 * big + 10);

    // The threshold reaches the query and the grouping alike; a drive left out is not searched.
    EXPECT_EQ(AgentAnalysis::duplicateGroups(test.catalog, {work, home}, 1).size(), 2);
    // A threshold of 100,001 is above every file, so no group survives.
    EXPECT_EQ(AgentAnalysis::duplicateGroups(test.catalog, {work, home}, big + 1).size(), 0);
    // With only work searched, every name appears once, so nothing pairs. An empty drive list
    // searches nothing.
    EXPECT_TRUE(AgentAnalysis::duplicateGroups(test.catalog, {work}, 1).isEmpty());
    EXPECT_TRUE(AgentAnalysis::duplicateGroups(test.catalog, {}, 1).isEmpty());

    // Three extra copies of max/2 bytes each would overflow qint64. wastedBytes saturates at the
    // maximum instead of wrapping, and an empty group wastes nothing.
    DuplicateGroup huge;
    huge.size = std::numeric_limits<qint64>::max() / 2;
    huge.copies.resize(4);
    EXPECT_EQ(AgentAnalysis::wastedBytes(huge), std::numeric_limits<qint64>::max());
    EXPECT_EQ(AgentAnalysis::wastedBytes(DuplicateGroup{}), 0);
}

// Of files of 5, 50, 50, 0 and -1 bytes, only the three of at least one byte count: 3 files and 5
// + 50 + 50 = 105 bytes. The folder is never counted.
TEST(AgentAnalysis, StorageCountsFilesOfAtLeastOneByteLargestFirst) {
    TestCatalog test;
    test.put(work, QString(),
             {file({}, QStringLiteral("a"), 5), file({}, QStringLiteral("b"), 50),
              file({}, QStringLiteral("empty"), 0), file({}, QStringLiteral("unknown"), -1),
              file({}, QStringLiteral("c"), 50), folder({}, QStringLiteral("Docs"))});
    const auto materialized = test.catalog.item(work.domainIdentifier, QStringLiteral("c"));
    ASSERT_TRUE(materialized);
    // Only c is marked materialized, so the "downloaded" flag in the largest list must be true for
    // c alone.
    test.catalog.setMaterialized(true, materialized->id);

    const QVariantMap row = AgentAnalysis::storageRow(test.catalog, work, 2);
    EXPECT_EQ(row.value(QStringLiteral("drive")), QStringLiteral("Work"));
    EXPECT_EQ(row.value(QStringLiteral("known_files")), qint64(3));
    EXPECT_EQ(row.value(QStringLiteral("known_bytes")), qint64(105));
    const QVariantList largest = row.value(QStringLiteral("largest")).toList();
    ASSERT_EQ(largest.size(), 2);
    // The two tied 50-byte files fill both slots in either order, which is why the names are only
    // checked to differ.
    EXPECT_EQ(largest[0].toMap().value(QStringLiteral("size_bytes")), qint64(50));
    EXPECT_EQ(largest[1].toMap().value(QStringLiteral("size_bytes")), qint64(50));
    EXPECT_NE(largest[0].toMap().value(QStringLiteral("name")),
              largest[1].toMap().value(QStringLiteral("name")));
    for (const QVariant& each : largest) {
        const QVariantMap file = each.toMap();
        EXPECT_EQ(file.value(QStringLiteral("downloaded")),
                  file.value(QStringLiteral("name")) == QStringLiteral("c"));
    }
    // A limit of 0 leaves the largest list empty, while the totals are still reported. A drive
    // with no rows reports 0 known files.
    EXPECT_TRUE(AgentAnalysis::storageRow(test.catalog, work, 0)
                    .value(QStringLiteral("largest"))
                    .toList()
                    .isEmpty());
    EXPECT_EQ(
        AgentAnalysis::storageRow(test.catalog, home, 10).value(QStringLiteral("known_files")),
        qint64(0));
}

// undated.txt and the folder are left out. sizeless.txt stays but carries no size_bytes key. The
// remaining files are merged across both drives and ordered by modification time, newest first.
TEST(AgentAnalysis, RecentChangesAreDatedFilesNewestFirst) {
    TestCatalog test;
    test.put(work, QString(),
             {file({}, QStringLiteral("old.txt"), 1, at("2020-01-01T00:00:00Z")),
              file({}, QStringLiteral("undated.txt"), 1),
              file({}, QStringLiteral("sizeless.txt"), -1, at("2024-05-01T12:34:56Z")),
              folder({}, QStringLiteral("Fresh"))});
    test.put(home, QString(), {file({}, QStringLiteral("new.txt"), 7, at("2025-01-02T09:05:03Z"))});

    const QVariantList rows = AgentAnalysis::recentRows(test.catalog, {work, home}, 25);
    EXPECT_EQ(names(rows), (QStringList{QStringLiteral("new.txt"), QStringLiteral("sizeless.txt"),
                                        QStringLiteral("old.txt")}));
    const QVariantMap newest = rows[0].toMap();
    EXPECT_EQ(newest.value(QStringLiteral("drive")), QStringLiteral("Home"));
    EXPECT_EQ(newest.value(QStringLiteral("modified")).toDateTime(), at("2025-01-02T09:05:03Z"));
    EXPECT_EQ(newest.value(QStringLiteral("size_bytes")), qint64(7));
    // new.txt was never materialized, so downloaded is false.
    EXPECT_EQ(newest.value(QStringLiteral("downloaded")), false);
    EXPECT_FALSE(rows[1].toMap().contains(QStringLiteral("size_bytes")));
    // The limit caps the merged list, and 0 gives an empty one.
    EXPECT_EQ(AgentAnalysis::recentRows(test.catalog, {work, home}, 1).size(), 1);
    EXPECT_TRUE(AgentAnalysis::recentRows(test.catalog, {work, home}, 0).isEmpty());
}

// ancient.iso is catalogued before driveWindow newer rows, so only the later rows fall inside the
// window. As a result, storage totals driveWindow one-byte files and recent lists exactly
// driveWindow rows.
TEST(AgentAnalysis, OnlyTheNewestRowsOfADriveAreConsidered) {
    TestCatalog test;
    // Catalogued first, so it falls outside the window once enough newer rows follow.
    test.put(work, QStringLiteral("Old"),
             {file(QStringLiteral("Old"), QStringLiteral("ancient.iso"), 1'000'000'000,
                   at("2001-01-01T00:00:00Z"))});
    QList<RcloneEntry> many;
    for (int index = 0; index < AgentAnalysis::driveWindow; ++index) {
        many.append(file(QStringLiteral("New"), QStringLiteral("f%1").arg(index), 1,
                         at("2002-01-01T00:00:00Z")));
    }
    test.put(work, QStringLiteral("New"), many);

    const QVariantMap storage = AgentAnalysis::storageRow(test.catalog, work, 1);
    EXPECT_EQ(storage.value(QStringLiteral("known_files")), qint64(AgentAnalysis::driveWindow));
    EXPECT_EQ(storage.value(QStringLiteral("known_bytes")), qint64(AgentAnalysis::driveWindow));
    const QVariantList recent = AgentAnalysis::recentRows(test.catalog, {work}, 100'000);
    EXPECT_EQ(recent.size(), AgentAnalysis::driveWindow);
    EXPECT_FALSE(names(recent).contains(QStringLiteral("Old/ancient.iso")));
    // The 2002 rows are older than the 2010 cut-off, but at one byte each they are too small to
    // count. ancient.iso lies outside the window, so no stale file is found.
    const auto proposal =
        AgentAnalysis::cleanup(test.catalog, {work}, at("2010-01-01T00:00:00Z"), 1000);
    EXPECT_EQ(proposal.staleFiles, 0);
}

// The cut-off is now minus the given days, so negative days move it into the future. A day count
// whose result cannot be represented gives no value rather than a wrapped date.
TEST(AgentAnalysis, StaleCutOffsThatCannotBeFormedMakeNothingStale) {
    const QDateTime now = at("2025-06-15T12:00:00Z");
    EXPECT_EQ(AgentAnalysis::staleCutOff(now, 0), now);
    EXPECT_EQ(AgentAnalysis::staleCutOff(now, 365), now.addDays(-365));
    EXPECT_EQ(AgentAnalysis::staleCutOff(now, -2), now.addDays(2));
    for (const qint64 days :
         {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), qint64(1) << 41,
          -(qint64(1) << 41), qint64(400'000'000'000)}) {
        EXPECT_FALSE(AgentAnalysis::staleCutOff(now, days)) << days;
    }
}

// The catalog holds 20 pairs of 70,000-byte twins, a 100-byte pair, and 25 stale files of 1,000 to
// 1,024 bytes. It also holds three files that must not count. The counts and byte totals cover
// everything found, while the result lists only 15 groups and 20 stale files.
TEST(AgentAnalysis, ACleanupTotalsEverythingItFindsNotOnlyWhatItLists) {
    TestCatalog test;
    const QDateTime cutOff = at("2024-01-01T00:00:00Z");
    QList<RcloneEntry> files;
    // 20 groups of two 70,000-byte copies (of at least 64 KiB), each wasting 70,000 bytes.
    for (int index = 0; index < 20; ++index) {
        files.append(file({}, QStringLiteral("twin%1").arg(index), 70'000, cutOff.addDays(1)));
        files.append(file(QStringLiteral("Copy"), QStringLiteral("twin%1").arg(index), 70'000,
                          cutOff.addDays(1)));
    }
    // Duplicates under 64 KiB are never proposed, whatever the stale size says.
    files.append(file({}, QStringLiteral("tiny"), 100, cutOff.addDays(1)));
    files.append(file(QStringLiteral("Copy"), QStringLiteral("tiny"), 100, cutOff.addDays(1)));
    // 25 stale files of 1,000 + index bytes, one exactly at the cut-off, one small, one undated.
    for (int index = 0; index < 25; ++index) {
        files.append(file({}, QStringLiteral("old%1").arg(index), 1000 + index,
                          cutOff.addSecs(-60 - index)));
    }
    files.append(file({}, QStringLiteral("boundary"), 5000, cutOff));
    files.append(file({}, QStringLiteral("small-old"), 999, cutOff.addYears(-3)));
    files.append(file({}, QStringLiteral("undated"), 9000));
    QList<RcloneEntry> top;
    QList<RcloneEntry> copies;
    // Entries whose path has a slash go under Copy and the rest go at the top level, because
    // reconcile takes one parent folder per call.
    for (const RcloneEntry& each : files) {
        (each.path.contains(u'/') ? copies : top).append(each);
    }
    top.append(folder({}, QStringLiteral("Copy")));
    test.put(work, QString(), top);
    test.put(work, QStringLiteral("Copy"), copies);

    const auto proposal = AgentAnalysis::cleanup(test.catalog, {work}, cutOff, 1000);
    EXPECT_EQ(proposal.groups, 20);
    EXPECT_EQ(proposal.staleFiles, 25);
    const QVariantMap& result = proposal.result;
    EXPECT_EQ(result.value(QStringLiteral("duplicates")).toList().size(), 15);
    EXPECT_EQ(result.value(QStringLiteral("duplicate_reclaimable_bytes")), qint64(20 * 70'000));
    const QVariantList stale = result.value(QStringLiteral("stale_large_files")).toList();
    ASSERT_EQ(stale.size(), 20);
    // Stale files come oldest first: old24 is 60 + 24 = 84 seconds before the cut-off.
    EXPECT_EQ(stale.first().toMap().value(QStringLiteral("path")), QStringLiteral("old24"));
    EXPECT_EQ(stale.first().toMap().value(QStringLiteral("last_modified")).toDateTime(),
              cutOff.addSecs(-84));
    // 25 × 1,000 plus 0 + 1 + … + 24 = 300 gives 25,300 bytes.
    const qint64 staleBytes = 25 * 1000 + (24 * 25) / 2;
    EXPECT_EQ(result.value(QStringLiteral("stale_bytes")), staleBytes);
    EXPECT_EQ(result.value(QStringLiteral("total_reclaimable_bytes")), staleBytes + 20 * 70'000);
    // A file dated exactly at the cut-off is not older than it, so it is not stale.
    EXPECT_FALSE(names(stale).contains(QStringLiteral("boundary")));

    // A cut-off that could not be formed leaves nothing stale; the duplicates stay.
    const auto distant = AgentAnalysis::cleanup(test.catalog, {work}, std::nullopt, 1000);
    // std::nullopt, which staleCutOff returns for a cut-off it cannot form, leaves the stale
    // totals at zero while grouping goes on.
    EXPECT_EQ(distant.staleFiles, 0);
    EXPECT_EQ(distant.groups, 20);
    EXPECT_EQ(distant.result.value(QStringLiteral("stale_bytes")), qint64(0));
}

}  // namespace
}  // namespace zephrilon
