/*
 * Tests for the catalog's read queries: a row by id, a folder's children in pages, the live
 * folders of a drive, the changes written after an anchor, and the building of child paths. Each
 * test writes rows through reconcile and markDeleted, sometimes for a second drive as well, then
 * checks that a read returns only the asked drive's live rows in the stated order.
 */
#include <QSet>

#include "CatalogTesting.h"

namespace zephrilon {
namespace {

using namespace fixtures;

using ExtensionQueriesTest = CatalogTest;

// A deleted row and an id that was never written both read as nullopt, while a live row reads back
// equal to the row reconcile returned for it.
TEST_F(ExtensionQueriesTest, ItemByIDFindsLiveRowsOnly) {
    const auto listed =
        catalog.reconcile(testDrive, QString(), {file("a", 1, t1), file("b", 2, t1)});
    catalog.markDeleted(testDrive, "b");
    EXPECT_EQ(catalog.item(listed.updated[0].id), listed.updated[0]);
    EXPECT_EQ(catalog.item(listed.updated[1].id), std::nullopt);
    EXPECT_EQ(catalog.item(QStringLiteral("00000000-0000-0000-0000-000000000000")), std::nullopt);
}

// 497 numbered files plus a, Z, B and b leave 501 live children once "gone" is deleted. Folders B
// and b come first, then files by byte: Z (0x5A) before a (0x61) before "file 000" (0x66). That
// fills a page of 500 and leaves "file 496" alone at offset 500.
TEST_F(ExtensionQueriesTest, ChildrenComeInPagesWithFoldersFirstThenNamesByByte) {
    QList<RcloneEntry> listing;
    for (int number = 0; number < 497; ++number) {
        listing.append(
            file(QStringLiteral("file %1").arg(number, 3, 10, QLatin1Char('0')), number, t1));
    }
    listing += {file("a", 1, t1), file("Z", 1, t1), folder("b"), folder("B"), file("gone", 1, t1)};
    catalog.reconcile(testDrive, QString(), {folder("Big")});
    catalog.reconcile(testDrive, "Big", listing);
    catalog.markDeleted(testDrive, "Big/gone");
    // The other drive has a folder with the same path; none of its rows may show up in testDrive's
    // pages.
    catalog.reconcile(otherDrive, "Big", {file("other drive", 1, t1)});

    const auto firstPage = catalog.children(testDrive, "Big", 500, 0);
    ASSERT_EQ(firstPage.size(), 500);
    EXPECT_EQ(namesOf(firstPage.mid(0, 4)), QStringList({"B", "b", "Z", "a"}));
    EXPECT_EQ(firstPage[4].name, QStringLiteral("file 000"));
    const auto lastPage = catalog.children(testDrive, "Big", 500, 500);
    EXPECT_EQ(namesOf(lastPage), QStringList({"file 496"}));
    EXPECT_TRUE(catalog.children(testDrive, "Big", 500, 501).isEmpty());
    // An offset far past the end gives an empty page, not an error.
    EXPECT_TRUE(catalog.children(testDrive, "Big", 500, 100000).isEmpty());
    EXPECT_EQ(namesOf(catalog.children(testDrive, QString(), 500, 0)), QStringList({"Big"}));
}

// A page that follows the one read before it continues after that page's last row; it must
// give what a page read afresh gives, across the step from folders to files and after the
// folder changed in between, by this connection or another.
TEST_F(ExtensionQueriesTest, PagesReadOneAfterAnotherAreThePagesOfTheWholeFolder) {
    // Five folders and ten files, read whole as f0..f4, a0..a4, b0..b4, 15 rows.
    QList<RcloneEntry> listing;
    for (int number = 0; number < 5; ++number) {
        listing += {folder(QStringLiteral("f%1").arg(number)),
                    file(QStringLiteral("a%1").arg(number), 1, t1),
                    file(QStringLiteral("b%1").arg(number), 1, t1)};
    }
    catalog.reconcile(testDrive, QString(), {folder("Big")});
    catalog.reconcile(testDrive, "Big", listing);
    catalog.reconcile(otherDrive, "Big", {file("a00", 1, t1), folder("f00")});
    const QStringList whole = namesOf(catalog.children(testDrive, "Big", -1, 0));
    ASSERT_EQ(whole.size(), 15);
    for (const int pageSize : {1, 2, 5, 7, 15}) {
        QStringList paged;
        // The loop stops on the first short page. For a page size of 7 the pages are 7, 7 and 1;
        // for 1, 5 and 15, which divide 15, a last empty read ends it.
        for (qint64 offset = 0;; offset += pageSize) {
            const auto page = catalog.children(testDrive, "Big", pageSize, offset);
            paged += namesOf(page);
            if (page.size() < pageSize) {
                break;
            }
        }
        EXPECT_EQ(paged, whole) << "pages of " << pageSize;
    }

    // Changed between two pages: a row before the second page's offset goes, another comes.
    const auto afresh = [&](qint64 offset) {
        return namesOf(catalog.children(testDrive, "Big", -1, 0)).mid(offset, 4);
    };
    // The first page holds f0..f3. With f1 deleted, the folder reads f0, f2, f3, f4, a0, and so
    // on, so offset 4 now starts at a0.
    catalog.children(testDrive, "Big", 4, 0);
    catalog.markDeleted(testDrive, "Big/f1");
    const QStringList second = namesOf(catalog.children(testDrive, "Big", 4, 4));
    EXPECT_EQ(second, afresh(4));
    EXPECT_EQ(second.first(), QStringLiteral("a0"));

    catalog.children(testDrive, "Big", 4, 0);
    {
        // A second connection, closed at the end of the block, reconciles the original listing
        // plus "a". This brings f1 back, so offset 4 falls on f4 again.
        Catalog other(catalogPath());
        listing.append(file("a", 1, t1));
        other.reconcile(testDrive, "Big", listing);
    }
    const QStringList third = namesOf(catalog.children(testDrive, "Big", 4, 4));
    EXPECT_EQ(third, afresh(4));
    EXPECT_EQ(third.first(), QStringLiteral("f4"));
}

TEST_F(ExtensionQueriesTest, KnownDirectoriesAreLiveFoldersMostRecentlyWrittenFirst) {
    catalog.reconcile(testDrive, QString(),
                      {folder("Old"), folder("Gone"), file("file", 1, t1), folder("Newer")});
    catalog.reconcile(testDrive, "Newer", {folder("Inner", t1)});
    catalog.markDeleted(testDrive, "Gone");
    catalog.reconcile(otherDrive, QString(), {folder("Elsewhere")});

    // Gone is deleted, file is not a folder, and Elsewhere belongs to the other drive, so three
    // paths remain.
    const QStringList all = catalog.knownDirectories(testDrive, 25);
    ASSERT_EQ(all.size(), 3);
    // "Newer" took its child's time in the second write, so it ties with "Inner".
    EXPECT_EQ(QSet<QString>(all.begin(), all.begin() + 2), QSet<QString>({"Newer", "Newer/Inner"}));
    EXPECT_EQ(all[2], QStringLiteral("Old"));
    EXPECT_EQ(catalog.knownDirectories(testDrive, 1).size(), 1);
}

// The three writes to testDrive give anchors 1, 2 and 3. The other drive's write does not advance
// testDrive's anchor.
TEST_F(ExtensionQueriesTest, ChangesAreTheRowsWrittenAfterAnAnchorWithTheAnchorOfTheSameRead) {
    const auto first = catalog.reconcile(testDrive, QString(),
                                         {file("kept", 1, t1), file("changed", 1, t1),
                                          file("changed then gone", 1, t1), file("gone", 1, t1)});
    const auto second = catalog.reconcile(testDrive, QString(),
                                          {file("kept", 1, t1), file("changed", 2, t1),
                                           file("changed then gone", 2, t1), file("new", 9, t2)});
    catalog.markDeleted(testDrive, "changed then gone");
    catalog.reconcile(otherDrive, QString(), {file("elsewhere", 1, t1)});
    const qint64 current = catalog.currentAnchor(testDrive);
    ASSERT_EQ(current, 3);

    // A deleted row is no longer returned, so its id is looked up among the rows the two
    // reconciles returned. "gone" appears only in the first.
    const auto idOf = [&](const QString& name) {
        for (const CatalogItem& item : first.updated + second.updated) {
            if (item.name == name) {
                return item.id;
            }
        }
        return QString();
    };
    const auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    struct Case {
        qint64 since;
        QStringList updated;
        QStringList deleted;
    };
    // "kept" is the same in both listings, so it counts from anchor 0 only. Since the second
    // anchor, only the markDeleted write remains. An anchor past the current one gives nothing,
    // yet still returns the current anchor.
    const QList<Case> cases{
        {0, {"changed", "kept", "new"}, {"changed then gone", "gone"}},
        {first.anchor, {"changed", "new"}, {"changed then gone", "gone"}},
        {second.anchor, {}, {"changed then gone"}},
        {current, {}, {}},
        {current + 5, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since);
        const auto changes = catalog.changes(testDrive, c.since);
        EXPECT_EQ(sorted(namesOf(changes.updated)), c.updated);
        QStringList deleted;
        // The names are walked in sorted order so the deleted list compares directly with each
        // case's list.
        for (const QString name : {"changed", "changed then gone", "gone", "kept", "new"}) {
            if (changes.deletedIDs.contains(idOf(name))) {
                deleted.append(name);
            }
        }
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(changes.deletedIDs.size(), c.deleted.size());
        EXPECT_EQ(changes.anchor, current);
    }

    // Asking again from the anchor a read returned sees exactly the later writes.
    const auto before = catalog.changes(testDrive, 0);
    // Only "changed" differs, with size 3, so this write adds one anchor and one updated row.
    catalog.reconcile(testDrive, QString(),
                      {file("kept", 1, t1), file("changed", 3, t1), file("new", 9, t2)});
    const auto after = catalog.changes(testDrive, before.anchor);
    EXPECT_EQ(namesOf(after.updated), QStringList({"changed"}));
    EXPECT_EQ(after.anchor, before.anchor + 1);
}

// An empty folder gives the name alone, with no leading slash.
TEST(CatalogJoin, BuildsAChildPath) {
    struct Case {
        QString folder;
        QString name;
        QString path;
    };
    const QList<Case> cases{
        {"", "a.txt", "a.txt"},
        {"Docs", "a.txt", "Docs/a.txt"},
        {"Docs/Deep", "b", "Docs/Deep/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Catalog::join(c.folder, c.name), c.path);
    }
}

}  // namespace
}  // namespace zephrilon
