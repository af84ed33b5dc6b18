#include <SQLiteCpp/SQLiteCpp.h>
#include <QHash>
#include <QSet>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "CatalogTesting.h"
#include "Shared/Catalog/CatalogSql.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using namespace fixtures;

using ReconcileTest = CatalogTest;

RcloneEntry withHash(RcloneEntry entry, const char* hash) {
    entry.hash = QLatin1String(hash);
    return entry;
}

QSet<QString> idsOf(const QList<CatalogItem>& items) {
    QSet<QString> ids;
    for (const CatalogItem& item : items) {
        ids.insert(item.id);
    }
    return ids;
}

TEST_F(ReconcileTest, FirstListingInsertsRowsAndStartsTheAnchorAtOne) {
    EXPECT_EQ(catalog.currentAnchor(testDrive), 0);
    const auto result = catalog.reconcile(testDrive, QString(),
                                          {file("b.txt", 5, t1), folder("Docs"), file("a", 0, t2)});
    EXPECT_EQ(result.anchor, 1);
    EXPECT_EQ(namesOf(result.updated), QStringList({"b.txt", "Docs", "a"}));
    EXPECT_TRUE(result.deletedIDs.isEmpty());
    EXPECT_TRUE(result.duplicateNames.isEmpty());
    for (const CatalogItem& item : result.updated) {
        // The root's children have bare names as paths; the root itself has no row.
        EXPECT_EQ(item.path, item.name);
        EXPECT_EQ(item.parentPath, QString());
        EXPECT_EQ(item.anchor, 1);
        EXPECT_EQ(item.id.size(), 36);
        EXPECT_EQ(item.id, item.id.toUpper());
        EXPECT_EQ(catalog.item(item.id), item);
    }
    EXPECT_EQ(result.updated[1].size, -1);
    EXPECT_TRUE(result.updated[1].isDirectory);
    EXPECT_FALSE(result.updated[1].modified);
    EXPECT_EQ(catalog.item(testDrive, QString()), std::nullopt);
}

// New rows get time-ordered ids (version 7): the millisecond they were made, then a count, so
// the ids rise in the order the rows were inserted, also past 4,096 rows in one millisecond.
TEST_F(ReconcileTest, NewRowsGetTimeOrderedIdsRisingInTheOrderTheyWereMade) {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QList<RcloneEntry> first{folder("d")};
    for (int number = 0; number < 6'000; ++number) {
        first.append(file(QStringLiteral("f%1").arg(number), number, t1));
    }
    QList<CatalogItem> made = catalog.reconcile(testDrive, QString(), first).updated;
    made += catalog.reconcile(testDrive, QStringLiteral("d"), {folder("Sub"), file("x", 1, t1)})
                .updated;
    made.append(catalog.record(testDrive, QStringLiteral("d/y"), file("y", 2, t1)));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(made.size(), 6'004);
    QString previous;
    for (const CatalogItem& item : made) {
        SCOPED_TRACE(item.id.toStdString());
        ASSERT_EQ(item.id.size(), 36);
        EXPECT_EQ(item.id, item.id.toUpper());
        const QUuid uuid(item.id);
        ASSERT_FALSE(uuid.isNull());
        // The version and variant fields, read from the text (this Qt knows no version 7).
        EXPECT_EQ(item.id[14], u'7');
        EXPECT_TRUE(QStringLiteral("89AB").contains(item.id[19]));
        // The first 48 bits are milliseconds since 1970, at most a few ahead of the clock when
        // more than 4,096 rows were made in one.
        const qint64 milliseconds = uuid.toRfc4122().left(6).toHex().toLongLong(nullptr, 16);
        EXPECT_GE(milliseconds, before);
        EXPECT_LE(milliseconds, after + 2);
        EXPECT_GT(item.id, previous);
        previous = item.id;
    }
}

TEST_F(ReconcileTest, TheSameListingTwiceWritesNothingNotEvenTheAnchor) {
    catalog.reconcile(testDrive, QString(), {folder("Docs", t1), file("top", 1, t1)});
    const QList<RcloneEntry> listing{file("a.txt", 10, t1), folder("Sub", t2),
                                     file("b", -1, nullptr)};
    for (const QString& parent : {QString(), QStringLiteral("Docs")}) {
        SCOPED_TRACE(parent.toStdString());
        const auto first = catalog.reconcile(testDrive, parent, listing);
        const QStringList before = dump(catalog);
        const auto second = catalog.reconcile(testDrive, parent, listing);
        EXPECT_TRUE(second.updated.isEmpty());
        EXPECT_TRUE(second.deletedIDs.isEmpty());
        // A folder listed again as it was leaves every row and the anchor as they were.
        EXPECT_EQ(second.anchor, first.anchor);
        EXPECT_EQ(catalog.currentAnchor(testDrive), first.anchor);
        EXPECT_EQ(dump(catalog), before);
        EXPECT_TRUE(catalog.changes(testDrive, first.anchor).updated.isEmpty());
        // One change in it moves the anchor on once, for that row alone.
        QList<RcloneEntry> changed = listing;
        changed[0].size = 11;
        const auto third = catalog.reconcile(testDrive, parent, changed);
        EXPECT_EQ(third.anchor, first.anchor + 1);
        EXPECT_EQ(namesOf(catalog.changes(testDrive, first.anchor).updated),
                  QStringList({"a.txt"}));
        catalog.reconcile(testDrive, parent, listing);
    }
}

struct SecondListingCase {
    const char* title;
    QList<RcloneEntry> first;
    QList<RcloneEntry> second;
    // Each live row of the folder after the second listing: its name, and the name its row
    // had after the first listing ("" for a new row).
    QList<std::pair<QString, QString>> live;
    QStringList tombstoned;  // first-listing names whose rows the second listing tombstoned
    QStringList updated;     // names reported as updated, in listing order
    // Names whose rows a rename took over without hashes showing the same content: the content
    // downloaded for the former file is not theirs.
    QStringList newContent = {};
};

TEST_F(ReconcileTest, ASecondListingKeepsChangesAndRenamesMatchedToTheirRows) {
    const QString precomposed = QString::fromUtf8("caf\u00e9");
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    const QDateTime sameInstantElsewhere = utc(t1).toOffsetFromUtc(2 * 3600);
    const QList<SecondListingCase> cases{
        {"unchanged",
         {file("a", 10, t1), folder("Sub", t1)},
         {file("a", 10, t1), folder("Sub", t1)},
         {{"a", "a"}, {"Sub", "Sub"}},
         {},
         {}},
        {"size changed", {file("a", 10, t1)}, {file("a", 11, t1)}, {{"a", "a"}}, {}, {"a"}},
        {"time changed", {file("a", 10, t1)}, {file("a", 10, t2)}, {{"a", "a"}}, {}, {"a"}},
        {"time gone", {file("a", 10, t1)}, {file("a", 10, nullptr)}, {{"a", "a"}}, {}, {"a"}},
        {"file became a folder", {file("a", 10, t1)}, {folder("a", t1)}, {{"a", "a"}}, {}, {"a"}},
        {"renamed file",
         {file("a", 10, t1), file("b", 20, t2)},
         {file("b", 20, t2), file("c", 10, t1)},
         {{"b", "b"}, {"c", "a"}},
         {},
         {"c"},
         {"c"}},
        {"renamed file with the same hash",
         {withHash(file("a", 10, t1), "md5:1")},
         {withHash(file("c", 10, t1), "md5:1")},
         {{"c", "a"}},
         {},
         {"c"}},
        {"a file of another hash in place of a vanished one of its size and time",
         {withHash(file("a", 10, t1), "md5:1")},
         {withHash(file("c", 10, t1), "md5:2")},
         {{"c", "a"}},
         {},
         {"c"},
         {"c"}},
        {"of two vanished rows of one size and time, the one of the same hash is taken over",
         {withHash(file("a", 10, t1), "md5:1"), withHash(file("b", 10, t1), "md5:2")},
         {withHash(file("c", 10, t1), "md5:2")},
         {{"c", "b"}},
         {"a"},
         {"c"}},
        {"same size and time, another hash",
         {withHash(file("a", 10, t1), "md5:1")},
         {withHash(file("a", 10, t1), "md5:2")},
         {{"a", "a"}},
         {},
         {"a"}},
        {"a listing without hashes changes nothing of a hashed row",
         {withHash(file("a", 10, t1), "md5:1")},
         {file("a", 10, t1)},
         {{"a", "a"}},
         {},
         {}},
        {"renamed folder", {folder("Old", t1)}, {folder("New", t1)}, {{"New", "Old"}}, {}, {"New"}},
        {"renamed file without a time",
         {file("a", 10, nullptr)},
         {file("c", 10, nullptr)},
         {{"c", "a"}},
         {},
         {"c"},
         {"c"}},
        {"same size but another time is no rename",
         {file("a", 10, t1)},
         {file("c", 10, t2)},
         {{"c", ""}},
         {"a"},
         {"c"}},
        {"a file and a folder of one size and time are no rename",
         {folder("a", t1)},
         {file("c", -1, t1)},
         {{"c", ""}},
         {"a"},
         {"c"}},
        {"a row whose name is still listed, even further down, is never taken over",
         {file("a", 10, t1)},
         {file("c", 10, t1), file("a", 10, t1)},
         {{"a", "a"}, {"c", ""}},
         {},
         {"c"}},
        // Two encodings of one accent are two names: the drive renamed the file.
        {"the same name with its accent encoded otherwise",
         {file(precomposed, 10, t1)},
         {file(decomposed, 10, t1)},
         {{decomposed, precomposed}},
         {},
         {decomposed},
         {decomposed}},
        {"a name beside the same name with its accent encoded otherwise",
         {file(precomposed, 10, t1)},
         {file(decomposed, 20, t2), file(precomposed, 10, t1)},
         {{precomposed, precomposed}, {decomposed, ""}},
         {},
         {decomposed}},
        {"same instant in another time zone",
         {file("a", 10, t1)},
         {file("a", 10, sameInstantElsewhere)},
         {{"a", "a"}},
         {},
         {}},
        {"empty listing", {file("a", 10, t1), folder("Sub")}, {}, {}, {"a", "Sub"}, {}},
    };
    int folderNumber = 0;
    for (const SecondListingCase& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case in a folder of its own, below the root.
        const QString parent = QStringLiteral("Case%1").arg(++folderNumber);
        catalog.reconcile(testDrive, QString(), {folder(parent)});
        const auto first = catalog.reconcile(testDrive, parent, c.first);
        QHash<QString, CatalogItem> before;
        for (const CatalogItem& item : first.updated) {
            catalog.setMaterialized(true, item.id);
            before.insert(item.name, item);
        }

        const auto second = catalog.reconcile(testDrive, parent, c.second);
        // The anchor moves on when the listing writes a row, and only then.
        const bool writes = !c.updated.isEmpty() || !c.tombstoned.isEmpty();
        EXPECT_EQ(second.anchor, writes ? first.anchor + 1 : first.anchor);
        EXPECT_EQ(namesOf(second.updated), c.updated);
        for (const CatalogItem& item : second.updated) {
            EXPECT_EQ(item.anchor, second.anchor);
            EXPECT_EQ(item.parentPath, parent);
            EXPECT_EQ(item.path, parent + '/' + item.name);
            EXPECT_EQ(catalog.item(item.id), item);
        }

        const QList<CatalogItem> children = catalog.children(testDrive, parent, 100, 0);
        ASSERT_EQ(children.size(), c.live.size());
        for (const auto& [name, origin] : c.live) {
            SCOPED_TRACE(name.toStdString());
            const auto item = catalog.item(testDrive, parent + '/' + name);
            ASSERT_TRUE(item);
            EXPECT_EQ(item->name, name);
            const bool reported = c.updated.contains(name);
            EXPECT_EQ(item->anchor, reported ? second.anchor : first.anchor);
            if (origin.isEmpty()) {
                EXPECT_FALSE(idsOf(first.updated).contains(item->id));
                EXPECT_FALSE(item->materialized);
            } else {
                EXPECT_EQ(item->id, before.value(origin).id);
                EXPECT_EQ(item->materialized, !c.newContent.contains(name));
                // New content is told apart by its hash, which the content's version holds; a
                // rename, and a listing that changes nothing, keep the hash.
                if (c.newContent.contains(name)) {
                    EXPECT_NE(item->hash, before.value(origin).hash);
                } else if (name != origin || !c.updated.contains(name)) {
                    EXPECT_EQ(item->hash, before.value(origin).hash);
                }
            }
        }

        QSet<QString> tombstonedIDs;
        for (const QString& name : c.tombstoned) {
            tombstonedIDs.insert(before.value(name).id);
        }
        EXPECT_EQ(QSet<QString>(second.deletedIDs.begin(), second.deletedIDs.end()), tombstonedIDs);
        const auto changes = catalog.changes(testDrive, first.anchor);
        EXPECT_EQ(QSet<QString>(changes.deletedIDs.begin(), changes.deletedIDs.end()),
                  tombstonedIDs);
        for (const QString& id : tombstonedIDs) {
            EXPECT_EQ(catalog.item(id), std::nullopt);
        }
    }
}

TEST_F(ReconcileTest, OfTwoVanishedRowsOfOneShapeOneIsTakenOverAndTheOtherTombstoned) {
    const auto first =
        catalog.reconcile(testDrive, QString(), {file("a", 10, t1), file("b", 10, t1)});
    const auto second = catalog.reconcile(testDrive, QString(), {file("c", 10, t1)});
    ASSERT_EQ(second.updated.size(), 1);
    ASSERT_EQ(second.deletedIDs.size(), 1);
    const QSet<QString> firstIDs = idsOf(first.updated);
    EXPECT_EQ(QSet<QString>({second.updated[0].id, second.deletedIDs[0]}), firstIDs);
    EXPECT_EQ(second.updated[0].path, QStringLiteral("c"));
    EXPECT_EQ(namesOf(catalog.children(testDrive, QString(), 10, 0)), QStringList({"c"}));
}

TEST_F(ReconcileTest, RepeatedNamesKeepTheFirstEntry) {
    // Names that differ only in how their accents are encoded are no repeats: each has its row.
    const QString precomposed = QString::fromUtf8("\u00e9t\u00e9");
    const QString decomposed = QString::fromUtf8("e\u0301te\u0301");
    const auto result = catalog.reconcile(
        testDrive, QString(),
        {file("a", 1, t1), file("b", 9, t1), file("a", 2, t1), file("a", 3, t2),
         file(precomposed, 4, t1), file(decomposed, 5, t1), file(precomposed, 6, t1)});
    EXPECT_EQ(result.duplicateNames, QStringList({"a", "a", precomposed}));
    EXPECT_EQ(namesOf(result.updated), QStringList({"a", "b", precomposed, decomposed}));
    EXPECT_EQ(catalog.item(testDrive, "a")->size, 1);
    EXPECT_EQ(catalog.item(testDrive, precomposed)->size, 4);
    EXPECT_EQ(catalog.item(testDrive, decomposed)->size, 5);
    EXPECT_EQ(catalog.children(testDrive, QString(), 10, 0).size(), 4);

    // Listed again, each keeps its own row; a catalog that held only one of them gets the
    // other back.
    const QString kept = catalog.item(testDrive, precomposed)->id;
    catalog.markDeleted(testDrive, decomposed);
    const auto again = catalog.reconcile(
        testDrive, QString(),
        {file("a", 1, t1), file("b", 9, t1), file(decomposed, 5, t1), file(precomposed, 4, t1)});
    EXPECT_EQ(namesOf(again.updated), QStringList({decomposed}));
    EXPECT_TRUE(again.deletedIDs.isEmpty());
    EXPECT_EQ(catalog.item(testDrive, precomposed)->id, kept);
    EXPECT_EQ(catalog.item(testDrive, decomposed)->size, 5);
}

// The two ways a row becomes a tombstone: its folder is listed without it, or it is marked
// deleted.
struct Deletion {
    const char* title;
    std::function<void(Catalog&, const QString& parent, const QString& name,
                       const QList<RcloneEntry>& rest)>
        remove;
};

const QList<Deletion> deletions{
    {"listed without it",
     [](Catalog& catalog, const QString& parent, const QString&, const QList<RcloneEntry>& rest) {
         catalog.reconcile(testDrive, parent, rest);
     }},
    {"marked deleted",
     [](Catalog& catalog, const QString& parent, const QString& name, const QList<RcloneEntry>&) {
         catalog.markDeleted(testDrive, Catalog::join(parent, name));
     }},
};

TEST_F(ReconcileTest, ARecreatedPathGetsANewRowAndHidesTheOldDeletion) {
    for (const Deletion& deletion : deletions) {
        SCOPED_TRACE(deletion.title);
        catalog.removeDomain(testDrive);
        const auto created = catalog.reconcile(testDrive, QString(), {file("a", 10, t1)});
        deletion.remove(catalog, QString(), "a", {});
        EXPECT_EQ(catalog.item(testDrive, "a"), std::nullopt);
        const auto recreated = catalog.reconcile(testDrive, QString(), {file("a", 10, t1)});
        ASSERT_EQ(recreated.updated.size(), 1);
        EXPECT_NE(recreated.updated[0].id, created.updated[0].id);
        EXPECT_EQ(catalog.item(testDrive, "a"), recreated.updated[0]);

        // From before the deletion, only the new row shows: the tombstone is gone.
        const auto changes = catalog.changes(testDrive, created.anchor);
        EXPECT_EQ(changes.updated, QList<CatalogItem>({recreated.updated[0]}));
        EXPECT_TRUE(changes.deletedIDs.isEmpty());
    }
}

TEST_F(ReconcileTest, ARenameOntoTheNameOfADeletedFileReconciles) {
    // Save by writing "doc.txt.tmp", deleting "doc.txt" and renaming the temporary file: the
    // row of the temporary file is taken over at a path where a tombstone lies.
    for (const Deletion& deletion : deletions) {
        SCOPED_TRACE(deletion.title);
        catalog.removeDomain(testDrive);
        catalog.reconcile(testDrive, QString(), {folder("Docs", t1)});
        const auto first = catalog.reconcile(
            testDrive, "Docs", {file("doc.txt", 10, t1), file("doc.txt.tmp", 20, t2)});
        const QString temporaryID = first.updated[1].id;
        deletion.remove(catalog, "Docs", "doc.txt", {file("doc.txt.tmp", 20, t2)});

        const QList<RcloneEntry> saved{file("doc.txt", 20, t2)};
        const auto renamed = catalog.reconcile(testDrive, "Docs", saved);
        ASSERT_EQ(renamed.updated.size(), 1);
        EXPECT_EQ(renamed.updated[0].id, temporaryID);
        EXPECT_EQ(catalog.item(testDrive, "Docs/doc.txt"), renamed.updated[0]);
        EXPECT_EQ(catalog.item(testDrive, "Docs/doc.txt.tmp"), std::nullopt);
        EXPECT_TRUE(renamed.deletedIDs.isEmpty());
        // The old file's tombstone is gone, so its deletion is no longer reported.
        EXPECT_EQ(catalog.changes(testDrive, 0).deletedIDs, QList<QString>());

        const auto again = catalog.reconcile(testDrive, "Docs", saved);
        EXPECT_TRUE(again.updated.isEmpty());
        EXPECT_TRUE(again.deletedIDs.isEmpty());
    }
}

TEST_F(ReconcileTest, TheFolderTimeMovesForwardToItsNewestChildOnly) {
    catalog.reconcile(testDrive, QString(), {folder("Docs"), folder("Other", t2)});
    const auto folderRow = [&] { return *catalog.item(testDrive, "Docs"); };

    // A folder without a time takes its newest child's, and is reported through its anchor.
    const auto first = catalog.reconcile(
        testDrive, "Docs",
        {file("old", 1, "2024-01-01 00:00:00.000"), file("new", 1, t1), file("none", 1, nullptr)});
    EXPECT_EQ(folderRow().modified, utc(t1));
    EXPECT_EQ(folderRow().anchor, first.anchor);
    EXPECT_FALSE(namesOf(first.updated).contains("Docs"));

    // Children older than the folder leave it alone.
    catalog.reconcile(testDrive, "Docs", {file("old", 1, "2024-01-01 00:00:00.000")});
    EXPECT_EQ(folderRow().modified, utc(t1));
    EXPECT_EQ(folderRow().anchor, first.anchor);

    // Newer ones move it on.
    const auto later = catalog.reconcile(testDrive, "Docs", {file("newer", 1, t2)});
    EXPECT_EQ(folderRow().modified, utc(t2));
    EXPECT_EQ(folderRow().anchor, later.anchor);

    // Children without times, and a listing of the root, touch no folder row.
    const auto untimed = catalog.reconcile(testDrive, "Other", {file("x", 1, nullptr)});
    EXPECT_EQ(catalog.item(testDrive, "Other")->modified, utc(t2));
    EXPECT_LT(catalog.item(testDrive, "Other")->anchor, untimed.anchor);
}

TEST_F(ReconcileTest, AFolderRenamedTakesTheRowsBeneathItAlongAndOneGoneLeavesThem) {
    const auto root = catalog.reconcile(testDrive, QString(), {folder("Docs", t1)});
    const auto inside = catalog.reconcile(testDrive, "Docs", {file("a", 1, t1)});
    catalog.reconcile(testDrive, "Docs/Sub", {file("b", 1, t1)});
    const QString deepId = catalog.item(testDrive, "Docs/Sub/b")->id;

    // Taken over by a rename, the folder's row moves, and the rows beneath it with it, each
    // keeping its id; listing the new path finds them there.
    const auto renamed = catalog.reconcile(testDrive, QString(), {folder("Renamed", t1)});
    EXPECT_EQ(renamed.updated[0].id, root.updated[0].id);
    EXPECT_FALSE(catalog.item(testDrive, "Docs/a").has_value());
    ASSERT_TRUE(catalog.item(testDrive, "Renamed/a").has_value());
    EXPECT_EQ(catalog.item(testDrive, "Renamed/a")->id, inside.updated[0].id);
    EXPECT_EQ(catalog.item(testDrive, "Renamed/a")->parentPath, "Renamed");
    ASSERT_TRUE(catalog.item(testDrive, "Renamed/Sub/b").has_value());
    EXPECT_EQ(catalog.item(testDrive, "Renamed/Sub/b")->id, deepId);
    const auto relisted = catalog.reconcile(testDrive, "Renamed", {file("a", 1, t1)});
    EXPECT_TRUE(relisted.updated.isEmpty());
    EXPECT_EQ(catalog.item(testDrive, "Renamed/a")->id, inside.updated[0].id);

    // Gone from its parent, only the folder's own row turns into a tombstone.
    const auto gone = catalog.reconcile(testDrive, QString(), {});
    EXPECT_EQ(gone.deletedIDs, QList<QString>({root.updated[0].id}));
    EXPECT_EQ(catalog.item(testDrive, "Renamed/a")->id, inside.updated[0].id);
}

// A folder's row takes its newest child's time, which its listing under a new name does not
// give: a lone new folder no newer than the lone vanished one takes it over. One newer, or one
// of two, is a folder of its own.
TEST_F(ReconcileTest, AFolderRenamedAfterItsChildrenChangedIsStillTakenOver) {
    struct Case {
        const char* name;
        QList<RcloneEntry> after;  // the root after "Docs" (t1) holding a child of t2 went
        bool takenOver;
    };
    const QList<Case> cases{
        {"lone, its own time", {folder("Renamed", t1)}, true},
        {"lone, made later", {folder("Renamed", "2024-03-03 00:00:00.000")}, false},
        {"one of two", {folder("Renamed", t1), folder("Other", t1)}, false},
    };
    for (qsizetype index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const QString drive =
            QStringLiteral("drive-%1").arg(index);  // each case a drive of its own
        catalog.reconcile(drive, QString(), {folder("Docs", t1)});
        catalog.reconcile(drive, "Docs", {file("a", 1, t2)});
        const CatalogItem docs = *catalog.item(drive, "Docs");
        ASSERT_EQ(docs.modified, utc(t2));
        const QString child = catalog.item(drive, "Docs/a")->id;

        catalog.reconcile(drive, QString(), c.after);
        ASSERT_TRUE(catalog.item(drive, "Renamed").has_value());
        EXPECT_EQ(catalog.item(drive, "Renamed")->id == docs.id, c.takenOver);
        const auto moved = catalog.item(drive, "Renamed/a");
        EXPECT_EQ(moved.has_value() && moved->id == child, c.takenOver);
        EXPECT_EQ(catalog.item(drive, "Docs/a").has_value(), !c.takenOver);
    }
}

TEST_F(ReconcileTest, MarkDeletedTombstonesOneLiveRowAndAlwaysRaisesTheAnchor) {
    catalog.reconcile(testDrive, QString(), {folder("Docs", t1), file("a", 1, t1)});
    catalog.reconcile(testDrive, "Docs", {file("inner", 1, t1)});
    catalog.markDeleted(testDrive, "a");
    catalog.reconcile(otherDrive, QString(), {folder("Docs", t1)});

    struct Case {
        QString path;
        QStringList tombstonedNow;  // paths that turn into tombstones
    };
    const QList<Case> cases{
        {"Docs", {"Docs"}},  // the folder's row only, not the rows beneath it
        {"Docs", {}},        // already a tombstone
        {"a", {}},           // a tombstone from before
        {"missing", {}},     // never known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const qint64 anchor = catalog.currentAnchor(testDrive);
        const QList<CatalogItem> live = catalog.allItems(testDrive, 100);
        catalog.markDeleted(testDrive, c.path);
        EXPECT_EQ(catalog.currentAnchor(testDrive), anchor + 1);
        const auto changes = catalog.changes(testDrive, anchor);
        EXPECT_TRUE(changes.updated.isEmpty());
        QStringList tombstoned;
        for (const CatalogItem& item : live) {
            if (changes.deletedIDs.contains(item.id)) {
                tombstoned.append(item.path);
            }
        }
        EXPECT_EQ(tombstoned, c.tombstonedNow);
        EXPECT_EQ(changes.deletedIDs.size(), c.tombstonedNow.size());
        EXPECT_TRUE(catalog.item(testDrive, "Docs/inner"));
        EXPECT_TRUE(catalog.item(otherDrive, "Docs"));
    }
    EXPECT_EQ(catalog.currentAnchor(otherDrive), 1);
}

TEST_F(ReconcileTest, MarkDeletedTreeTombstonesAFolderAndEverythingBeneathItInOneWrite) {
    catalog.reconcile(testDrive, QString(),
                      {folder("A", t1), file("A.txt", 1, t1), folder("A 2", t1), folder("a", t1),
                       folder("B", t1)});
    catalog.reconcile(testDrive, "A", {folder("Deep", t1), file("a", 1, t1)});
    catalog.reconcile(testDrive, "A/Deep", {folder("Deeper", t1), file("d", 1, t1)});
    catalog.reconcile(testDrive, "A/Deep/Deeper", {file("x", 1, t1)});
    // Siblings whose names extend the folder's, before and after "/" in byte order, and the
    // case-only variant of a path beneath it stay.
    catalog.reconcile(testDrive, "A 2", {file("a", 1, t1)});
    catalog.reconcile(testDrive, "a", {file("x", 1, t1)});
    catalog.reconcile(testDrive, "B", {file("a", 1, t1)});
    catalog.reconcile(otherDrive, QString(), {folder("A", t1)});
    catalog.reconcile(otherDrive, "A", {file("a", 1, t1)});
    catalog.markDeleted(testDrive, "A/a");
    const QList<CatalogItem> before = catalog.allItems(testDrive, 100);
    const qint64 anchor = catalog.currentAnchor(testDrive);

    catalog.markDeletedTree(testDrive, "A");

    EXPECT_EQ(catalog.currentAnchor(testDrive), anchor + 1);
    const auto changes = catalog.changes(testDrive, anchor);
    EXPECT_TRUE(changes.updated.isEmpty());
    QStringList tombstoned;
    for (const CatalogItem& item : before) {
        if (changes.deletedIDs.contains(item.id)) {
            tombstoned.append(item.path);
        }
    }
    tombstoned.sort();
    EXPECT_EQ(tombstoned,
              QStringList({"A", "A/Deep", "A/Deep/Deeper", "A/Deep/Deeper/x", "A/Deep/d"}));
    EXPECT_EQ(changes.deletedIDs.size(), tombstoned.size());  // the old tombstone stays as it was
    QStringList live;
    for (const CatalogItem& item : catalog.allItems(testDrive, 100)) {
        live.append(item.path);
    }
    live.sort();
    EXPECT_EQ(live, QStringList({"A 2", "A 2/a", "A.txt", "B", "B/a", "a", "a/x"}));
    EXPECT_TRUE(catalog.item(otherDrive, "A/a"));

    // A folder without rows still raises the anchor once.
    catalog.markDeletedTree(testDrive, "Missing");
    EXPECT_EQ(catalog.currentAnchor(testDrive), anchor + 2);
}

TEST_F(ReconcileTest, AMovedFolderTakesItsRowAndTheRowsBeneathItToTheNewPlaceKeepingTheirIds) {
    catalog.reconcile(testDrive, QString(),
                      {folder("A", t1), file("A.txt", 1, t1), folder("A 2", t1), folder("B", t1)});
    catalog.reconcile(testDrive, "A", {folder("Deep", t1), file("a", 1, t1), file("gone", 1, t1)});
    catalog.reconcile(testDrive, "A/Deep", {file("日本.txt", 2, t1)});
    catalog.reconcile(testDrive, "A 2", {file("a", 1, t1)});
    catalog.markDeleted(testDrive, "A/gone");
    // What lay beneath the new place before: a tombstone and a row the drive no longer has.
    catalog.reconcile(testDrive, "B", {folder("C", t1)});
    catalog.markDeleted(testDrive, "B/C");
    catalog.reconcile(testDrive, "B/C", {file("a", 9, t2), file("old", 1, t1)});
    catalog.markDeleted(testDrive, "B/C/old");
    catalog.reconcile(otherDrive, "A", {file("a", 1, t1)});
    const auto idAt = [&](const QString& path) { return catalog.item(testDrive, path)->id; };
    const QString folderId = idAt("A");
    const QString a = idAt("A/a");
    const QString deep = idAt("A/Deep");
    const QString japanese = idAt("A/Deep/日本.txt");
    const qint64 anchor = catalog.currentAnchor(testDrive);

    const CatalogItem moved = catalog.recordMove(testDrive, "A", "B/C", folder("C", t2));

    EXPECT_EQ(moved.id, folderId);
    EXPECT_EQ(moved.path, "B/C");
    EXPECT_EQ(moved.parentPath, "B");
    EXPECT_EQ(moved.name, "C");
    EXPECT_EQ(moved.modified, utc(t2));
    EXPECT_EQ(catalog.item(folderId), moved);
    EXPECT_EQ(catalog.currentAnchor(testDrive), anchor + 1);
    const auto changes = catalog.changes(testDrive, anchor);
    QStringList paths;
    for (const CatalogItem& item : changes.updated) {
        paths.append(item.path);
        EXPECT_EQ(item.anchor, anchor + 1);
        EXPECT_EQ(item.parentPath, item.path.left(item.path.lastIndexOf('/')));
    }
    paths.sort();
    EXPECT_EQ(paths, QStringList({"B/C", "B/C/Deep", "B/C/Deep/日本.txt", "B/C/a"}));
    EXPECT_TRUE(changes.deletedIDs.isEmpty());
    EXPECT_EQ(idAt("B/C/a"), a);
    EXPECT_EQ(idAt("B/C/Deep"), deep);
    EXPECT_EQ(idAt("B/C/Deep/日本.txt"), japanese);
    EXPECT_EQ(catalog.item(testDrive, "B/C/a")->size, 1);
    for (const char* path : {"A.txt", "A 2", "A 2/a", "B"}) {
        EXPECT_TRUE(catalog.item(testDrive, path)) << path;
    }
    for (const char* path : {"A", "A/a", "B/C/old"}) {
        EXPECT_FALSE(catalog.item(testDrive, path)) << path;
    }
    EXPECT_TRUE(catalog.item(otherDrive, "A/a"));
    SQLite::Database db(catalogPath().toStdString());
    EXPECT_EQ(
        db.execAndGet("SELECT COUNT(*) FROM item WHERE path = 'A/gone' AND deleted = 1").getInt(),
        1);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM item WHERE path LIKE 'B/C/old'").getInt(), 0);
}

TEST_F(ReconcileTest, AMovedFileKeepsItsRowUnlessItReplacedOneWhichKeepsItsOwn) {
    catalog.reconcile(testDrive, "Docs",
                      {file("a.txt", 1, t1), file("b.txt", 2, t1), file("c.txt", 3, t1)});
    catalog.markDeleted(testDrive, "Docs/d.txt");
    const auto idAt = [&](const QString& path) { return catalog.item(testDrive, path)->id; };
    const QString a = idAt("Docs/a.txt");
    const QString b = idAt("Docs/b.txt");
    const QString c = idAt("Docs/c.txt");

    // Onto a free name, across folders: the row goes with it.
    const CatalogItem moved =
        catalog.recordMove(testDrive, "Docs/a.txt", "Other/a2.txt", file("a2.txt", 1, t1));
    EXPECT_EQ(moved.id, a);
    EXPECT_EQ(moved.parentPath, "Other");
    EXPECT_EQ(moved.name, "a2.txt");
    EXPECT_FALSE(catalog.item(testDrive, "Docs/a.txt"));
    EXPECT_EQ(catalog.item(testDrive, "Other/a2.txt"), moved);

    // Over another file: that row stays, with the moved file's size and time; the moved row goes.
    const qint64 anchor = catalog.currentAnchor(testDrive);
    const CatalogItem replaced =
        catalog.recordMove(testDrive, "Docs/b.txt", "Docs/c.txt", file("c.txt", 2, t2));
    EXPECT_EQ(replaced.id, c);
    EXPECT_EQ(replaced.size, 2);
    EXPECT_EQ(replaced.modified, utc(t2));
    EXPECT_FALSE(catalog.item(b));
    const auto changes = catalog.changes(testDrive, anchor);
    EXPECT_EQ(changes.deletedIDs, QList<QString>({b}));
    ASSERT_EQ(changes.updated.size(), 1);
    EXPECT_EQ(changes.updated[0], replaced);

    // Onto a tombstone's path, and from a path with no row: a row at the new path all the same.
    EXPECT_EQ(catalog.recordMove(testDrive, "Docs/c.txt", "Docs/d.txt", file("d.txt", 2, t2)).id,
              c);
    const CatalogItem unknown =
        catalog.recordMove(testDrive, "Docs/never.txt", "Docs/e.txt", file("e.txt", 5, t1));
    EXPECT_EQ(catalog.item(testDrive, "Docs/e.txt"), unknown);
    EXPECT_EQ(catalog.search(testDrive, "d.txt", 10).size(), 1);
}

TEST_F(ReconcileTest, ARecordedItemTakesTheRowAtItsPathOrANewOne) {
    catalog.reconcile(testDrive, QString(), {file("kept.txt", 1, t1)});
    catalog.markDeleted(testDrive, "was.txt");
    const QString kept = catalog.item(testDrive, "kept.txt")->id;
    const qint64 anchor = catalog.currentAnchor(testDrive);

    const CatalogItem changed = catalog.record(testDrive, "kept.txt", file("kept.txt", 7, t2));
    EXPECT_EQ(changed.id, kept);
    EXPECT_EQ(changed.size, 7);
    EXPECT_EQ(changed.anchor, anchor + 1);
    EXPECT_EQ(catalog.item(kept), changed);

    const CatalogItem revived = catalog.record(testDrive, "Deep/was.txt", file("was.txt", 2, t1));
    EXPECT_EQ(revived.parentPath, "Deep");
    EXPECT_EQ(revived.name, "was.txt");
    EXPECT_FALSE(revived.deleted);
    const CatalogItem again = catalog.record(testDrive, "was.txt", file("was.txt", 3, t1));
    EXPECT_NE(again.id, kept);
    EXPECT_EQ(catalog.item(testDrive, "was.txt"), again);
    EXPECT_EQ(catalog.currentAnchor(testDrive), anchor + 3);
    EXPECT_EQ(catalog.search(testDrive, "was.txt", 10).size(), 2);
}

// A listing asked for before a write landed, and merged after it, is older than that write: it
// must not undo it. Each case writes between reading the anchor and merging the listing.
TEST_F(ReconcileTest, AListingOlderThanAWriteLeavesWhatTheWriteDid) {
    struct Case {
        const char* name;
        std::function<void()> write;
        QList<RcloneEntry> listing;  // of folder "F", as it was before the write
        QStringList live;            // the folder's live rows after the merge: "path size"
    };
    const QList<Case> cases{
        {"a new file missing from the listing stays",
         [&] { catalog.record(testDrive, "F/new.txt", file("new.txt", 4, t2)); },
         {file("old.txt", 1, t1)},
         {"F/new.txt 4", "F/old.txt 1"}},
        {"a deleted file the listing still has stays deleted",
         [&] { catalog.markDeleted(testDrive, "F/old.txt"); },
         {file("old.txt", 1, t1)},
         {}},
        {"a file written anew keeps its new size",
         [&] { catalog.record(testDrive, "F/old.txt", file("old.txt", 9, t2)); },
         {file("old.txt", 1, t1)},
         {"F/old.txt 9"}},
        {"a new file of a vanished file's shape is not taken for its rename",
         [&] { catalog.record(testDrive, "F/twin.txt", file("twin.txt", 1, t1)); },
         {},
         {"F/twin.txt 1"}},
    };
    const auto liveRows = [&] {
        QStringList rows;
        for (const CatalogItem& item : catalog.children(testDrive, "F", 10, 0)) {
            rows.append(item.path + ' ' + QString::number(item.size));
        }
        return rows;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalog.removeDomain(testDrive);
        catalog.reconcile(testDrive, "F", {file("old.txt", 1, t1)});
        const qint64 requestedAt = catalog.currentAnchor(testDrive);
        c.write();
        catalog.reconcile(testDrive, "F", c.listing, requestedAt);
        EXPECT_EQ(liveRows(), c.live);
        // Without the anchor the same listing is taken as the folder's whole truth.
        catalog.reconcile(testDrive, "F", c.listing);
        QStringList asListed;
        for (const RcloneEntry& entry : c.listing) {
            asListed.append("F/" + entry.name + ' ' + QString::number(entry.size));
        }
        EXPECT_EQ(liveRows(), asListed);
    }
}

// A failure inside a write, forced with a trigger, must leave the file as it was: rows,
// tombstones, the anchor and its time.
TEST_F(ReconcileTest, AFailedWriteLeavesTheCatalogAndTheAnchorAsBefore) {
    catalog.reconcile(testDrive, QString(), {folder("Docs", t1)});
    catalog.reconcile(testDrive, "Docs",
                      {file("changes", 1, t1), file("renamed", 2, t1), file("vanishes", 3, t1),
                       file("stays", 4, t1)});
    catalog.markDeleted(testDrive, "Docs/stays");

    struct Case {
        const char* title;
        const char* trigger;
        std::function<void()> write;
    };
    const QList<Case> cases{
        {"reconciliation failing at its last insert",
         "CREATE TRIGGER fail BEFORE INSERT ON item WHEN NEW.name = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'forced failure'); END",
         [&] {
             catalog.reconcile(testDrive, "Docs",
                               {file("changes", 9, t2), file("now renamed", 2, t1),
                                file("stays", 4, t1), file("new", 5, t1), file("boom", 6, t1)});
         }},
        // Failing without aborting: the statement leaves its row and its counts for the
        // transaction to take back.
        {"reconciliation failing after its last insert wrote",
         "CREATE TRIGGER fail AFTER INSERT ON item WHEN NEW.name = 'boom' "
         "BEGIN SELECT RAISE(FAIL, 'forced failure'); END",
         [&] {
             catalog.reconcile(testDrive, "Docs",
                               {file("changes", 9, t2), file("new", 5, t1), file("boom", 6, t1)});
         }},
        {"reconciliation failing at a tombstone",
         "CREATE TRIGGER fail BEFORE UPDATE OF deleted ON item WHEN NEW.deleted = 1 "
         "BEGIN SELECT RAISE(ABORT, 'forced failure'); END",
         [&] { catalog.reconcile(testDrive, "Docs", {file("changes", 9, t2)}); }},
        {"deletion",
         "CREATE TRIGGER fail BEFORE UPDATE ON item "
         "BEGIN SELECT RAISE(ABORT, 'forced failure'); END",
         [&] { catalog.markDeleted(testDrive, "Docs/changes"); }},
        {"removal of the drive",
         "CREATE TRIGGER fail BEFORE DELETE ON domainState "
         "BEGIN SELECT RAISE(ABORT, 'forced failure'); END",
         [&] { catalog.removeDomain(testDrive); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        catalog.database().exec(c.trigger);
        const QStringList before = dump(catalog);
        const qint64 anchor = catalog.currentAnchor(testDrive);
        EXPECT_THROW(c.write(), SQLite::Exception);
        EXPECT_EQ(dump(catalog), before);
        catalog.database().exec("DROP TRIGGER fail");

        // The anchor value of the failed write is not lost: the next write takes it.
        catalog.markDeleted(testDrive, "Empty/nothing");
        EXPECT_EQ(catalog.currentAnchor(testDrive), anchor + 1);
    }
}

// Each way a batch takes back a listing that fails.
class BatchUndoTest : public CatalogTest,
                      public ::testing::WithParamInterface<Catalog::BatchUndo> {};

INSTANTIATE_TEST_SUITE_P(Undo, BatchUndoTest,
                         ::testing::Values(Catalog::BatchUndo::savepoints,
                                           Catalog::BatchUndo::replay),
                         [](const ::testing::TestParamInfo<Catalog::BatchUndo>& undo) {
                             return undo.param == Catalog::BatchUndo::replay ? "replay"
                                                                             : "savepoints";
                         });

// Batched listings: this connection reads each at once, another connection sees them once the
// batch commits (when no listing is awaited any more, when the window has passed, before
// another write of any connection on this thread, when made durable, when the catalog closes),
// and a listing that fails takes only itself back, to the byte. A write of another connection on
// this thread that waited for the batch would wait for a commit only this thread can make: the
// whole busy timeout, then "database is locked".
TEST_P(BatchUndoTest, BatchedListingsShowAtOnceHereAndElsewhereOnceCommitted) {
    catalog.database().exec(
        "CREATE TRIGGER fail BEFORE INSERT ON item WHEN NEW.name = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    // Failing without aborting: the insert's row and counts stay until the folder is taken back.
    catalog.database().exec(
        "CREATE TRIGGER failAfter AFTER INSERT ON item WHEN NEW.name = 'bang' "
        "BEGIN SELECT RAISE(FAIL, 'forced failure'); END");
    SQLite::Database other(catalogPath().toStdString(), SQLite::OPEN_READONLY);
    const auto rowsElsewhere = [&] {
        return other.execAndGet("SELECT count(*) FROM item WHERE deleted = 0").getInt();
    };
    // Long enough that no case below sees the window pass unless it waits for it.
    catalog.batchReconciliations(std::chrono::minutes(10), GetParam());
    // A guard stays where it is made: held on the heap to be let go in the middle of the cases.
    std::unique_ptr<Catalog::AwaitedListing> awaited(
        new Catalog::AwaitedListing(catalog.awaitListing()));

    struct Case {
        const char* title;
        std::function<void()> commits;
    };
    const QList<Case> cases{
        {"another write", [&] { catalog.markDeleted(testDrive, "nothing here"); }},
        {"a write of another connection on this thread",
         [&] { Catalog(catalogPath()).setMaterialized(true, "no such row"); }},
        {"a batch begun by another connection on this thread",
         [&] {
             Catalog another(catalogPath());
             another.batchReconciliations(std::chrono::minutes(10));
             const Catalog::AwaitedListing listing = another.awaitListing();
             another.reconcile(testDrive, QStringLiteral("listed elsewhere"), {});
         }},
        {"made durable", [&] { catalog.makeDurable(); }},
        {"committed", [&] { catalog.commitBatch(); }},
        {"no listing awaited",
         [&] {
             awaited.reset();
             catalog.reconcile(testDrive, QStringLiteral("never listed"), {});
         }},
    };
    int listed = 0;
    QList<RcloneEntry> root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString folderName = QStringLiteral("folder %1").arg(listed);
        root.append(folder(folderName, t1));
        const CatalogItem folderRow =
            catalog.reconcile(testDrive, QString(), root).updated.value(0);
        const auto written =
            catalog.reconcile(testDrive, folderName, {file("a", 1, t1), file("b", 2, t1)});
        EXPECT_EQ(catalog.children(testDrive, folderName, 10, 0), written.updated);
        EXPECT_EQ(catalog.item(folderRow.id), folderRow);
        const QStringList before = dump(catalog);
        for (const char* failing : {"boom", "bang"}) {
            EXPECT_THROW(catalog.reconcile(testDrive, folderName,
                                           {file("a", 9, t2), file("c", 3, t1),
                                            file(failing, 4, t1), file("d", 5, t1)}),
                         SQLite::Exception);
            EXPECT_EQ(dump(catalog), before) << failing;
        }
        EXPECT_EQ(rowsElsewhere(), listed * 3);

        c.commits();
        listed += 1;
        EXPECT_EQ(rowsElsewhere(), listed * 3);
    }

    awaited.reset(new Catalog::AwaitedListing(catalog.awaitListing()));
    catalog.batchReconciliations(std::chrono::milliseconds(20), GetParam());
    root.append(folder("by the window", t1));
    catalog.reconcile(testDrive, QString(), root);
    EXPECT_EQ(rowsElsewhere(), listed * 3);
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return rowsElsewhere() == listed * 3 + 1; }));

    {
        Catalog closing(catalogPath());
        closing.batchReconciliations(std::chrono::minutes(10));
        const Catalog::AwaitedListing another = closing.awaitListing();
        closing.reconcile(testDrive, "by the window", {file("kept", 1, t1)});
        EXPECT_EQ(rowsElsewhere(), listed * 3 + 1);
    }
    EXPECT_EQ(rowsElsewhere(), listed * 3 + 2);
}

// The rows, the counts, the anchors and the crawl marks, without what two catalogs written apart
// draw each of their own (the rows' ids, the time each anchor was raised at).
QStringList contentOf(Catalog& catalog) {
    return rowsOf(catalog,
                  {"SELECT domain, path, parentPath, name, isDirectory, size, modified, "
                   "materialized, pinned, deleted, anchor, hash FROM item ORDER BY domain, path",
                   "SELECT domain, anchor FROM domainState ORDER BY domain",
                   "SELECT * FROM fileSizeCount ORDER BY size",
                   "SELECT * FROM downloadedTotal ORDER BY domain",
                   "SELECT * FROM crawlMark ORDER BY domain"});
}

// In a batch that makes its writes again when one fails, a folder failing in the middle takes
// back only itself: once the batch commits, the other folders' rows (with the ids their
// reconciliations returned), counts, anchors and names in the name index, and the crawl marks
// written between them, are what the same listings without the failing ones give unbatched.
// First listings, one failing after an insert wrote its row and raised its counts; then renames,
// changes and deletions, one failing at a change after an insert.
TEST_F(ReconcileTest, AFolderFailingInABatchThatReplaysTakesBackOnlyItself) {
    QTemporaryDir elsewhere;
    Catalog reference(elsewhere.filePath(QStringLiteral("catalog.sqlite")));
    catalog.database().exec(
        "CREATE TRIGGER failInsert AFTER INSERT ON item WHEN NEW.name = 'boom' "
        "BEGIN SELECT RAISE(FAIL, 'forced failure'); END");
    catalog.database().exec(
        "CREATE TRIGGER failChange BEFORE UPDATE OF size ON item WHEN NEW.size = 99 "
        "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    catalog.batchReconciliations(std::chrono::minutes(10), Catalog::BatchUndo::replay);

    struct Step {
        QString folder;
        QList<RcloneEntry> entries;
        bool fails = false;
        std::optional<qint64> mark = std::nullopt;  // a crawl mark's lines instead of a listing
    };
    const QList<QList<Step>> batches{
        {
            {"",
             {folder("A", t1), folder("B", t1), folder("C", t1), folder("D", t1), folder("E", t1)}},
            {"A", {file("a1", 10, t1), file("a2", 20, t1)}},
            {"B", {file("b1", 10, t1), file("b2", 30, t1)}},
            {"", {}, false, 1},
            {"C", {file("c1", 10, t1), file("boom", 40, t1)}, true},
            {"D", {file("d1", 20, t1), file("d2", 50, t1)}},
            {"", {}, false, 2},
            {"E", {file("e1", 10, t2)}},
        },
        {
            {"A", {file("a1 renamed", 10, t1), file("a2", 25, t2)}},
            {"B", {file("b2", 30, t1)}},
            // The batch's last mark, before the failing folder: made again with the rest.
            {"", {}, false, 3},
            {"D", {file("d0", 60, t2), file("d1", 99, t2), file("d2", 50, t1)}, true},
            {"E", {file("e1", 10, t2), file("e2", 30, t2)}},
        },
    };
    QHash<QString, CatalogItem> written;  // by id, as the batch's reconciliations last returned it
    QSet<QString> deleted;
    for (const QList<Step>& batch : batches) {
        {
            const Catalog::AwaitedListing awaited = catalog.awaitListing();
            for (const Step& step : batch) {
                SCOPED_TRACE(step.folder.toStdString());
                if (step.mark) {
                    catalog.setCrawlMark(testDrive, {"journal", *step.mark});
                } else if (step.fails) {
                    EXPECT_THROW(catalog.reconcile(testDrive, step.folder, step.entries),
                                 SQLite::Exception);
                } else {
                    const Catalog::Reconciliation done =
                        catalog.reconcile(testDrive, step.folder, step.entries);
                    for (const CatalogItem& item : done.updated) {
                        written.insert(item.id, item);
                    }
                    deleted.unite(QSet<QString>(done.deletedIDs.cbegin(), done.deletedIDs.cend()));
                }
            }
            // Still one batch: no write of another connection on this thread committed it.
            EXPECT_TRUE(CatalogSql::inBatch(catalog.database()));
        }
        catalog.commitBatch();
        // A write on this thread would have committed the batch: the reference only now.
        for (const Step& step : batch) {
            if (step.mark) {
                reference.setCrawlMark(testDrive, {"journal", *step.mark});
            } else if (!step.fails) {
                reference.reconcile(testDrive, step.folder, step.entries);
            }
        }
        EXPECT_EQ(contentOf(catalog), contentOf(reference));
    }

    // A folder's row moves on to its children's time after its parent's listing returned it.
    for (const CatalogItem& item : written) {
        const std::optional<CatalogItem> row = catalog.item(item.id);
        if (deleted.contains(item.id) || item.isDirectory) {
            EXPECT_EQ(row.has_value(), !deleted.contains(item.id)) << item.path.toStdString();
        } else {
            EXPECT_EQ(row, item);
        }
    }
    catalog.database().exec("INSERT INTO itemName (itemName, rank) VALUES ('integrity-check', 1)");
    for (const char* query : {"a1", "renamed", "b1", "c1", "boom", "d0", "e", "2"}) {
        EXPECT_EQ(namesOf(catalog.search(testDrive, query, 100)),
                  namesOf(reference.search(testDrive, query, 100)))
            << query;
    }
}

// A batch that replays its writes names the folders whose rows it did not keep, once: here its
// commit fails (a deferred constraint of the connection's own breaks at the commit), after a
// folder failed in it and the others were written again. The folder that failed is its caller's
// to know; a batch that commits loses nothing.
TEST_F(ReconcileTest, ABatchThatIsNotKeptNamesTheFoldersItLost) {
    SQLite::Database& db = catalog.database();
    db.exec(
        "CREATE TRIGGER fail BEFORE INSERT ON item WHEN NEW.name = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    db.exec("PRAGMA foreign_keys = ON");
    db.exec("CREATE TEMP TABLE parent (id INTEGER PRIMARY KEY)");
    db.exec(
        "CREATE TEMP TABLE child (parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY "
        "DEFERRED)");
    catalog.batchReconciliations(std::chrono::minutes(10), Catalog::BatchUndo::replay);
    {
        const Catalog::AwaitedListing awaited = catalog.awaitListing();
        catalog.reconcile(testDrive, QString(), {folder("A", t1), folder("B", t1)});
        catalog.reconcile(testDrive, "A", {file("a", 1, t1)});
        EXPECT_THROW(catalog.reconcile(testDrive, "B", {file("boom", 2, t1)}), SQLite::Exception);
        catalog.reconcile(testDrive, "A", {file("a", 1, t1), file("a2", 3, t1)});
        db.exec("INSERT INTO child VALUES (1)");
    }
    EXPECT_THROW(catalog.commitBatch(), SQLite::Exception);
    EXPECT_EQ(catalog.takeLostListings(),
              (QList<Catalog::Folder>{{testDrive, ""}, {testDrive, "A"}, {testDrive, "A"}}));
    EXPECT_TRUE(catalog.takeLostListings().isEmpty());
    EXPECT_TRUE(catalog.children(testDrive, QString(), 10, 0).isEmpty());

    catalog.reconcile(testDrive, QString(), {folder("A", t1)});
    EXPECT_TRUE(catalog.takeLostListings().isEmpty());
    EXPECT_EQ(namesOf(catalog.children(testDrive, QString(), 10, 0)), QStringList({"A"}));
}

// A record cannot be made again: once one joins a batch that replays its writes, a folder failing
// after it takes back only itself, and the record and the folders before it stay.
TEST_F(ReconcileTest, ARecordInABatchThatReplaysStaysWhenAFolderFailsAfterIt) {
    catalog.database().exec(
        "CREATE TRIGGER fail BEFORE INSERT ON item WHEN NEW.name = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    catalog.batchReconciliations(std::chrono::minutes(10), Catalog::BatchUndo::replay);
    catalog.batchRecords(std::chrono::minutes(10));
    const Catalog::AwaitedListing awaited = catalog.awaitListing();
    catalog.reconcile(testDrive, QString(), {file("a", 1, t1), folder("Docs", t1)});
    const CatalogItem recorded =
        catalog.record(testDrive, QStringLiteral("report"), file("report", 2, t1));
    catalog.reconcile(testDrive, QStringLiteral("Docs"), {file("b", 3, t1)});
    EXPECT_THROW(catalog.reconcile(testDrive, QStringLiteral("Docs"),
                                   {file("b", 3, t1), file("boom", 4, t1)}),
                 SQLite::Exception);
    catalog.commitBatch();
    EXPECT_EQ(catalog.item(recorded.id), recorded);
    EXPECT_EQ(namesOf(catalog.children(testDrive, QString(), 10, 0)),
              QStringList({"Docs", "a", "report"}));
    EXPECT_EQ(namesOf(catalog.children(testDrive, QStringLiteral("Docs"), 10, 0)),
              QStringList({"b"}));
}

// Batched records: this connection reads each row, the downloaded totals and the name index at
// once; another connection sees them together once the batch commits, within the window of the
// first (a listing's longer window does not hold them longer), or before any other write; a
// record that fails takes only itself back. Zero commits each record on its own.
TEST_F(ReconcileTest, BatchedRecordsShowAtOnceHereAndElsewhereWithinTheirWindow) {
    catalog.database().exec(
        "CREATE TRIGGER fail BEFORE INSERT ON item WHEN NEW.name = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'forced failure'); END");
    SQLite::Database other(catalogPath().toStdString(), SQLite::OPEN_READONLY);
    const auto countElsewhere = [&](const char* sql) { return other.execAndGet(sql).getInt(); };
    const auto rowsElsewhere = [&] {
        return countElsewhere("SELECT count(*) FROM item WHERE deleted = 0");
    };
    const auto searchElsewhere = [&] {
        return countElsewhere("SELECT count(*) FROM itemName WHERE itemName MATCH 'rep'");
    };
    const auto downloadedElsewhere = [&] {
        return countElsewhere("SELECT coalesce(sum(files), 0) FROM downloadedTotal");
    };

    catalog.batchReconciliations(std::chrono::minutes(10));
    catalog.batchRecords(std::chrono::minutes(10));
    const CatalogItem first =
        catalog.record(testDrive, QStringLiteral("report 1"), file("report 1", 1, t1), true);
    const CatalogItem second =
        catalog.record(testDrive, QStringLiteral("report 2"), file("report 2", 2, t1), true);
    EXPECT_THROW(catalog.record(testDrive, QStringLiteral("boom"), file("boom", 3, t1), true),
                 SQLite::Exception);
    EXPECT_EQ(catalog.item(first.id), first);
    EXPECT_EQ(catalog.item(second.id), second);
    EXPECT_EQ(catalog.item(testDrive, QStringLiteral("boom")), std::nullopt);
    EXPECT_EQ(catalog.materializedBytes().value(testDrive), 3);
    EXPECT_EQ(catalog.currentAnchor(testDrive), second.anchor);
    EXPECT_EQ(rowsElsewhere(), 0);
    EXPECT_EQ(searchElsewhere(), 0);

    // Another write commits the batch first.
    catalog.markDeleted(testDrive, QStringLiteral("nothing here"));
    EXPECT_EQ(rowsElsewhere(), 2);
    EXPECT_EQ(searchElsewhere(), 2);
    EXPECT_EQ(downloadedElsewhere(), 2);

    // The window of the first record bounds the batch, whatever a listing in it allows.
    catalog.batchRecords(std::chrono::milliseconds(20));
    const Catalog::AwaitedListing awaited = catalog.awaitListing();
    catalog.reconcile(testDrive, QStringLiteral("listed"), {file("a", 1, t1)});
    catalog.record(testDrive, QStringLiteral("report 3"), file("report 3", 3, t1), true);
    catalog.record(testDrive, QStringLiteral("report 4"), file("report 4", 4, t1), true);
    EXPECT_EQ(rowsElsewhere(), 2);
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return rowsElsewhere() == 5; }, 2));
    EXPECT_EQ(searchElsewhere(), 4);
    EXPECT_EQ(downloadedElsewhere(), 4);

    catalog.batchRecords(std::chrono::milliseconds(0));
    catalog.record(testDrive, QStringLiteral("report 5"), file("report 5", 5, t1));
    EXPECT_EQ(rowsElsewhere(), 6);
}

}  // namespace
}  // namespace zephrilon
