/*
 * Exercises the catalog's read side: name search under each search plan, duplicate candidates
 * across drives, lookups of single rows, all rows and briefs, materialized flags and their byte
 * sums, crawl marks inside an open batch, and the removal of a drive. Each test fills the
 * fixture's catalog through reconcile, markDeleted and setMaterialized, then checks only what the
 * query methods return. Tests with several cases keep them in a local Case list and loop over it
 * under SCOPED_TRACE, so a failing expectation names its case.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <QSet>
#include <algorithm>
#include <chrono>

#include "CatalogTesting.h"

namespace zephrilon {
namespace {

using namespace fixtures;

using QueriesTest = CatalogTest;

// Joins each row's domain and path with ':' and sorts the result, so the comparison with the
// expected list does not depend on the order duplicateCandidates returns rows in.
QStringList sortedPaths(const QList<CatalogItem>& items) {
    QStringList paths;
    for (const CatalogItem& item : items) {
        paths.append(item.domain + ':' + item.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The expected order for "rep" traces the ranking: "reports" and "Report.pdf" start with the query
// and come first, with the folder ahead of the file. "Prep" and "my report" only contain it and
// follow in byte order, 'P' before 'm'. "unrelated" does not match at all.
TEST_F(QueriesTest, SearchRanksPrefixMatchesThenFoldersThenNamesByByte) {
    catalog.reconcile(testDrive, QString(),
                      {file("Report.pdf", 1, t1), file("my report", 1, t1), file("Prep", 1, t1),
                       folder("reports"), file("abc", 1, t1), file("gone report", 1, t1),
                       file("unrelated", 1, t1), file("\u00c9cole", 1, t1)});
    // The tombstone still carries a matching name, so search has to skip it by its deleted state.
    catalog.markDeleted(testDrive, "gone report");
    // A matching name on another drive must not show up, since search looks at one drive only.
    catalog.reconcile(otherDrive, QString(), {file("report other drive", 1, t1)});

    struct Case {
        QString query;
        int limit;
        QStringList names;
    };
    const QList<Case> cases{
        {"rep", 10, {"reports", "Report.pdf", "Prep", "my report"}},
        {"  rep \n", 10, {"reports", "Report.pdf", "Prep", "my report"}},
        {"rep", 3, {"reports", "Report.pdf", "Prep"}},
        {"a_c", 10, {}},  // "_" is the character itself
        {"REPORT.", 10, {"Report.pdf"}},
        {"\u00c9", 10, {"\u00c9cole"}},
        {"\u00e9", 10, {}},  // LIKE folds the case of ASCII letters only
        {" \t\n ", 10, {}},
        {"", 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        // Each case reuses the same rows; only the query and the limit change, and the limit of 3
        // cuts the last name of the full list.
        EXPECT_EQ(namesOf(catalog.search(testDrive, c.query, c.limit)), c.names);
    }
}

// Wildcard and quote characters must match only themselves. "50%off" finds nothing because '%' is
// not a wildcard and the name holds "50% off". "s*" finds nothing because '*' is no glob, while
// "star*" finds only "star*" and not "stars".
TEST_F(QueriesTest, SearchTakesEveryCharacterOfTheQueryAsItIs) {
    const QStringList names{
        "50% off.pdf", "50 percent.pdf", "a_c.txt", "abc.txt",    "back\\slash",
        "backslash",   "it's",           "its",     "say \"hi\"", "say hi",
        "star*",       "stars",          "x\\%y",   "x\\y",       "%_\\",
    };
    QList<RcloneEntry> entries;
    for (const QString& name : names) {
        entries.append(file(name, 1, t1));
    }
    catalog.reconcile(testDrive, QString(), entries);

    struct Case {
        QString query;
        QStringList names;  // sorted
    };
    const QList<Case> cases{
        {"%", {"%_\\", "50% off.pdf", "x\\%y"}},
        {"_", {"%_\\", "a_c.txt"}},
        {"\\", {"%_\\", "back\\slash", "x\\%y", "x\\y"}},
        {"%%", {}},
        {"__", {}},
        {"50%", {"50% off.pdf"}},
        {"50%off", {}},
        {"a_c", {"a_c.txt"}},
        {"a%c", {}},
        {"back\\slash", {"back\\slash"}},
        {"x\\%", {"x\\%y"}},
        {"\\%", {"x\\%y"}},
        {"\\y", {"x\\y"}},
        {"%_\\", {"%_\\"}},
        {"'", {"it's"}},
        {"it's", {"it's"}},
        {"\"", {"say \"hi\""}},
        {"\"hi\"", {"say \"hi\""}},
        {"*", {"star*"}},
        {"star*", {"star*"}},
        {"s*", {}},
    };
    // Short queries are walked or scanned, longer ones read through the name index: each way.
    for (const Catalog::SearchPlan plan :
         {Catalog::SearchPlan::automatic, Catalog::SearchPlan::walk, Catalog::SearchPlan::nameIndex,
          Catalog::SearchPlan::folders, Catalog::SearchPlan::firstBytes}) {
        // Forces each plan in turn, so every way of reading the rows is held to the same answers.
        catalog.setSearchTuning({plan, 0});
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "plan " << int(plan) << ", query " << c.query.toStdString());
            // A limit of 100 lies above every expected count, and -1 must give the same whole set.
            for (const int limit : {100, -1}) {
                QStringList found = namesOf(catalog.search(testDrive, c.query, limit));
                // Sorted because these cases test which rows match, not their rank.
                std::sort(found.begin(), found.end());
                EXPECT_EQ(found, c.names);
            }
        }
    }
    // Puts the default tuning back so the fixture's catalog is left as it was.
    catalog.setSearchTuning({});
}

TEST_F(QueriesTest, EmptyArgumentsAnswerWithoutTouchingTheDatabase) {
    // With the table gone, any statement would fail.
    catalog.database().exec("DROP TABLE item");
    // With the item table dropped, any statement would throw, so an empty result shows that a
    // blank query returns before reading.
    EXPECT_TRUE(catalog.search(testDrive, "   ", 10).isEmpty());
    // The same holds for an empty list of drives.
    EXPECT_TRUE(catalog.duplicateCandidates({}, 0).isEmpty());
}

// With a minimum of 1000 on two drives, "one" and "one copy" share 100000 across drives. "same
// drive" and "same drive too" share 400000 within one drive, whatever their times. "alone" has no
// partner on those drives. "tombstoned" is live only on otherDrive, so its 300000 does not recur.
// "small" and "small too" fall below the minimum, and the folders are excluded.
TEST_F(QueriesTest, DuplicateCandidatesAreLiveFilesWhoseSizeRecursAcrossTheGivenDrives) {
    // The third drive holds only a second "alone", which pairs with testDrive's in the three-drive
    // case at a minimum of 150000.
    const QString thirdDrive = QStringLiteral("app.zephrilon.third");
    catalog.reconcile(
        testDrive, QString(),
        {file("one", 100000, t1), file("alone", 200000, t1), folder("dir"), file("small", 10, t1),
         file("small too", 10, t1), file("tombstoned", 300000, t1), file("same drive", 400000, t1),
         file("same drive too", 400000, "2024-01-01 00:00:00.000")});
    catalog.markDeleted(testDrive, "tombstoned");
    catalog.reconcile(
        otherDrive, QString(),
        {file("one copy", 100000, t1), folder("dir"), file("tombstoned", 300000, t1)});
    catalog.reconcile(thirdDrive, QString(), {file("alone", 200000, t1)});

    struct Case {
        const char* title;
        QList<QString> domains;
        qint64 minimumSize;
        QStringList paths;
    };
    const QList<Case> cases{
        {"two drives",
         {testDrive, otherDrive},
         1000,
         {otherDrive + ":one copy", testDrive + ":one", testDrive + ":same drive",
          testDrive + ":same drive too"}},
        {"a single drive",
         {testDrive},
         1000,
         {testDrive + ":same drive", testDrive + ":same drive too"}},
        {"a drive left out does not count", {otherDrive}, 1000, {}},
        {"below the minimum", {testDrive, otherDrive}, 500000, {}},
        {"small ones with a low minimum",
         {testDrive},
         10,
         {testDrive + ":same drive", testDrive + ":same drive too", testDrive + ":small",
          testDrive + ":small too"}},
        {"three drives",
         {testDrive, otherDrive, thirdDrive},
         150000,
         {testDrive + ":alone", testDrive + ":same drive", testDrive + ":same drive too",
          thirdDrive + ":alone"}},
        {"unknown drive", {"app.zephrilon.none"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A drive left out of the list does not count towards recurrence: otherDrive alone has no
        // size twice, and an unknown drive gives nothing.
        EXPECT_EQ(sortedPaths(catalog.duplicateCandidates(c.domains, c.minimumSize)), c.paths);
    }
}

TEST_F(QueriesTest, ItemAndAllItemsSeeOnlyLiveRowsOfTheirDrive) {
    catalog.reconcile(testDrive, QString(), {file("a", 1, t1), folder("Docs", t1)});
    catalog.reconcile(testDrive, "Docs", {file("b", 1, t1)});
    catalog.markDeleted(testDrive, "a");
    catalog.reconcile(otherDrive, QString(), {file("a", 1, t1)});

    // A tombstoned path reads as absent, while the same path on another drive stays visible.
    EXPECT_EQ(catalog.item(testDrive, "a"), std::nullopt);
    EXPECT_EQ(catalog.item(otherDrive, "a")->domain, otherDrive);
    // A row listed inside "Docs" carries the folder's path as its parentPath.
    EXPECT_EQ(catalog.item(testDrive, "Docs/b")->parentPath, QStringLiteral("Docs"));
    EXPECT_EQ(catalog.item(testDrive, "nothing"), std::nullopt);

    // Most recently written first: "b" (anchor 2) before "Docs" (anchor 1).
    EXPECT_EQ(namesOf(catalog.allItems(testDrive, 10)), QStringList({"b", "Docs"}));
    // A limit of 1 keeps only the most recent row.
    EXPECT_EQ(namesOf(catalog.allItems(testDrive, 1)), QStringList({"b"}));
    EXPECT_TRUE(catalog.allItems("app.zephrilon.none", 10).isEmpty());

    // The briefs are those rows, in that order, and read back whole by id; a tombstone's id and
    // an unknown one give nothing.
    const QList<CatalogItem> rows = catalog.allItems(testDrive, 10);
    const QList<CatalogItemBrief> briefs = catalog.allBriefs(testDrive, 10);
    ASSERT_EQ(briefs.size(), rows.size());
    QList<QString> ids;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows.at(index).name.toStdString());
        EXPECT_EQ(briefs.at(index).id, rows.at(index).id);
        EXPECT_EQ(briefs.at(index).isDirectory, rows.at(index).isDirectory);
        EXPECT_EQ(briefs.at(index).size, rows.at(index).size);
        EXPECT_EQ(briefs.at(index).modified, rows.at(index).modified);
        // Prepending reverses the rows, so the ids run "Docs" then "b". The result below follows
        // the order of the ids given, not anchor order.
        ids.prepend(briefs.at(index).id);
    }
    EXPECT_EQ(catalog.allBriefs(testDrive, 1).size(), 1);
    // An unknown id placed between the two is skipped without error.
    ids.insert(1, QStringLiteral("NO-SUCH-ID"));
    EXPECT_EQ(namesOf(catalog.items(ids)), QStringList({"Docs", "b"}));
    // The id is taken while the row is live, so that items can be asked for it once it is a
    // tombstone.
    const auto deletedLater = catalog.item(otherDrive, "a");
    ASSERT_TRUE(deletedLater);
    catalog.markDeleted(otherDrive, "a");
    EXPECT_TRUE(catalog.items({deletedLater->id}).isEmpty());
}

TEST_F(QueriesTest, MaterializedFlagsChangeNoAnchorAndCountUntilCleared) {
    const auto first = catalog.reconcile(
        testDrive, QString(),
        {file("big", 1000, t1), file("small", 10, t1), file("later gone", 100, t1),
         file("unknown size", -1, t1), file("not downloaded", 5000, t1)});
    const auto other = catalog.reconcile(otherDrive, QString(), {file("elsewhere", 7, t1)});
    // Every row on both drives is flagged except "not downloaded", so that row stays out of the
    // byte sums below.
    for (const CatalogItem& item : first.updated + other.updated) {
        if (item.name != QStringLiteral("not downloaded")) {
            catalog.setMaterialized(true, item.id);
        }
    }
    // An id with no row changes nothing and does not throw.
    catalog.setMaterialized(true, "no such id");
    // Setting the flags raised neither the anchor nor any row's anchor, and left no changes to
    // report since the first listing.
    const qint64 anchor = catalog.currentAnchor(testDrive);
    EXPECT_EQ(anchor, first.anchor);
    const auto unchanged = catalog.changes(testDrive, first.anchor);
    EXPECT_TRUE(unchanged.updated.isEmpty());
    EXPECT_TRUE(unchanged.deletedIDs.isEmpty());
    EXPECT_EQ(catalog.item(testDrive, "big")->anchor, first.anchor);

    catalog.markDeleted(testDrive, "later gone");
    // A tombstone holds nothing here any more, and an unknown size lowers the sum.
    EXPECT_EQ(catalog.materializedBytes(),
              (QHash<QString, qint64>{{testDrive, 1000 + 10 - 1}, {otherDrive, 7}}));
    EXPECT_EQ(namesOf(catalog.materializedItems(testDrive, 10)),
              QStringList({"big", "small", "unknown size"}));
    // No drive means all drives; a limit of 2 keeps the first two rows.
    EXPECT_EQ(namesOf(catalog.materializedItems(std::nullopt, 2)), QStringList({"big", "small"}));

    catalog.setMaterialized(false, catalog.item(testDrive, "big")->id);
    // Clearing one flag takes its 1000 bytes out of the sum at once.
    EXPECT_EQ(catalog.materializedBytes().value(testDrive), 10 - 1);
    EXPECT_FALSE(catalog.item(testDrive, "big")->materialized);
}

// A mark written while a batch of listings is open joins it: another connection sees it only
// with the rows written before it, and a batch that is not kept takes it back with them.
TEST_F(QueriesTest, ACrawlMarkInAnOpenBatchCommitsWithItsRows) {
    // Set before any batch opens, this mark is written for every connection right away.
    catalog.setCrawlMark(testDrive, {"j1", 1});
    // A second connection on the same file shows what another reader sees.
    Catalog other(catalogPath());
    const auto rowsElsewhere = [&] { return other.allItems(testDrive, 10).size(); };
    // The ten-minute window and the awaited listing keep the batch open until commitBatch.
    catalog.batchReconciliations(std::chrono::minutes(10));
    const Catalog::AwaitedListing awaited = catalog.awaitListing();

    catalog.reconcile(testDrive, QString(), {file("a", 1, t1)});
    catalog.setCrawlMark(testDrive, {"j1", 2});
    EXPECT_EQ(catalog.crawlMark(testDrive), (Catalog::CrawlMark{"j1", 2}));
    // This connection reads its own uncommitted mark, while the other still sees mark 1 and no
    // rows.
    EXPECT_EQ(other.crawlMark(testDrive), (Catalog::CrawlMark{"j1", 1}));
    EXPECT_EQ(rowsElsewhere(), 0);
    catalog.commitBatch();
    EXPECT_EQ(other.crawlMark(testDrive), (Catalog::CrawlMark{"j1", 2}));
    EXPECT_EQ(rowsElsewhere(), 1);

    catalog.reconcile(testDrive, QString(), {file("a", 1, t1), file("b", 1, t1)});
    catalog.setCrawlMark(testDrive, {"j1", 3});
    // Rolling back on the connection drops the open batch, taking the mark and the rows written
    // since the commit with it.
    catalog.database().exec("ROLLBACK");  // the batch lost, as a crash loses it
    EXPECT_EQ(catalog.crawlMark(testDrive), (Catalog::CrawlMark{"j1", 2}));
    EXPECT_EQ(rowsElsewhere(), 1);
}

TEST_F(QueriesTest, RemovingADriveForgetsItsRowsAndRestartsItsAnchor) {
    // A drive never written to reports anchor 0.
    EXPECT_EQ(catalog.currentAnchor(testDrive), 0);
    catalog.reconcile(testDrive, QString(), {file("a", 1, t1), file("b", 1, t1)});
    catalog.markDeleted(testDrive, "b");
    catalog.reconcile(otherDrive, QString(), {file("a", 1, t1)});
    // A crawl's mark is the drive's own and is no change of its rows.
    EXPECT_EQ(catalog.crawlMark(testDrive), std::nullopt);
    catalog.setCrawlMark(testDrive, {"j1", 1});
    catalog.setCrawlMark(testDrive, {"j2", 4});
    catalog.setCrawlMark(otherDrive, {"j3", 2});
    EXPECT_EQ(catalog.crawlMark(testDrive), (Catalog::CrawlMark{"j2", 4}));
    // Two row writes, the listing and the deletion, raised the anchor to 2; the three crawl marks
    // raised nothing.
    EXPECT_EQ(catalog.currentAnchor(testDrive), 2);

    // Removal clears this drive's rows, tombstones included, its anchor and its mark, while the
    // other drive keeps its row, mark and anchor 1.
    catalog.removeDomain(testDrive);
    EXPECT_EQ(catalog.currentAnchor(testDrive), 0);
    EXPECT_EQ(catalog.crawlMark(testDrive), std::nullopt);
    EXPECT_EQ(catalog.crawlMark(otherDrive), (Catalog::CrawlMark{"j3", 2}));
    const auto all = catalog.changes(testDrive, 0);
    EXPECT_TRUE(all.updated.isEmpty());
    EXPECT_TRUE(all.deletedIDs.isEmpty());
    EXPECT_EQ(all.anchor, 0);
    EXPECT_EQ(catalog.item(otherDrive, "a")->name, QStringLiteral("a"));
    EXPECT_EQ(catalog.currentAnchor(otherDrive), 1);

    // Added again, the drive counts from 1, and "b" is no longer in the way.
    EXPECT_EQ(catalog.reconcile(testDrive, QString(), {file("b", 1, t1)}).anchor, 1);
}

}  // namespace
}  // namespace zephrilon
