/*
 * Tests the indexer that feeds the catalog into the desktop search index, and the model's controls
 * around it. Covered are identifiers of the form domain, 0x0001 separator, then path; how catalog
 * rows become index items; the notice after reindexing; a failed write; the per-drive row cap;
 * switching the setting; the index file's modes; opening a result; and start-up clearing. The
 * fixture runs under a service fixture and removes the config folder, so the setting starts off.
 * Setting changes start a task that runs only once events are processed.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Engine/SpotlightIndexer.h"
#include "LibraryTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/SearchableIndex.h"
#include "Shared/Catalog/Catalog.h"
#include "support/FileMode.h"

namespace zephrilon {
namespace {

// Two drives of the same type with different domains and remotes, so their rows stay apart.
const RuntimeConfig::Drive photos{QStringLiteral("app.zephrilon.photos"), QStringLiteral("Photos"),
                                  QStringLiteral("photos:"), QStringLiteral("drive")};
const RuntimeConfig::Drive notes{QStringLiteral("app.zephrilon.notes"), QStringLiteral("Notes"),
                                 QStringLiteral("notes:"), QStringLiteral("drive")};

// The fixed modification time gives every row the same date, so order cannot come from dates.
RcloneEntry entry(const QString& name, qint64 size, bool isDirectory = false) {
    RcloneEntry made;
    made.path = name;
    made.name = name;
    made.size = size;
    made.isDirectory = isDirectory;
    made.modTime = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    return made;
}

// Every item of the index, by title.
QList<SearchableIndex::Item> indexed() {
    // An empty query with a very large limit reads back the whole index.
    return SearchableIndex().query(QString(), 1'000'000);
}

// An undated, sizeless item whose identifier is the title plus "-id". The domain given here is an
// index domain, not a drive's.
SearchableIndex::Item item(const QString& domainIdentifier, const QString& title) {
    return {title + QStringLiteral("-id"),
            domainIdentifier,
            title,
            title,
            QString(),
            std::nullopt,
            std::nullopt,
            QStringLiteral("application/octet-stream")};
}

// One test runs a whole start-up: the service fixture keeps it from leaving anything running.
class SpotlightTest : public fixtures::ServiceTest {
protected:
    // Removing the config folder drops any stored setting, so each test starts with it off.
    void SetUp() override {
        ServiceTest::SetUp();
        QDir(Paths::configFolder()).removeRecursively();
    }

    // Writes the setting straight into the defaults, bypassing the model's setter.
    static void enable() { Defaults::setValue(QStringLiteral("spotlightEnabled"), true); }

    // Lets the task a change of the setting started run.
    static void settle() {
        // Five turns of the event loop let the task started by a setting change finish in these
        // tests.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    AppModel model_;
};

// decode splits at the first 0x0001 after a non-empty domain. Any later separators stay in the
// path, and a trailing separator gives an empty path. No separator, an empty domain or an empty
// string gives nothing. Encoding with identifier and then decoding returns the same pair.
TEST(SpotlightIdentifier, DecodesAtTheFirstSeparatorAfterADomain) {
    const QChar one(0x0001);
    const struct {
        QString identifier;
        std::optional<std::pair<QString, QString>> decoded;
    } cases[] = {
        {QStringLiteral("app.zephrilon.a") + one + QStringLiteral("Docs/x.pdf"),
         std::pair{QStringLiteral("app.zephrilon.a"), QStringLiteral("Docs/x.pdf")}},
        {QStringLiteral("app.zephrilon.a") + one,
         std::pair{QStringLiteral("app.zephrilon.a"), QString()}},
        {QStringLiteral("d") + one + QStringLiteral("a") + one + QStringLiteral("b"),
         std::pair{QStringLiteral("d"), QStringLiteral("a") + one + QStringLiteral("b")}},
        {QStringLiteral("app.zephrilon.a"), std::nullopt},
        {one + QStringLiteral("Docs"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(SpotlightIndexer::decode(row.identifier), row.decoded)
            << row.identifier.toStdString();
    }
    EXPECT_EQ(SpotlightIndexer::decode(SpotlightIndexer::identifier(
                  QStringLiteral("app.zephrilon.a"), QStringLiteral("x/y"))),
              (std::pair{QStringLiteral("app.zephrilon.a"), QStringLiteral("x/y")}));
}

// Each row becomes an item whose identifier is drive domain, separator, path, filed under the
// app's files domain rather than the drive's. The description is the drive name, or "Photos ›
// Folder/Sub" when the row has a parent. Sizes 10 and 0 are kept, while the folder's -1 and the
// unknown file's -1 become no size.
TEST(SpotlightItems, CarryNameDriveFolderDateAndOnlyRealFileSizes) {
    const QDateTime when(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    const auto row = [&](const char* path, const char* parent, bool isDirectory, qint64 size) {
        CatalogItem made;
        made.domain = photos.domainIdentifier;
        made.path = QString::fromUtf8(path);
        made.parentPath = QString::fromUtf8(parent);
        made.name = made.path.section(QLatin1Char('/'), -1);
        made.isDirectory = isDirectory;
        made.size = size;
        made.modified = when;
        return made;
    };
    const QList<SearchableIndex::Item> items = SpotlightIndexer::items(
        {row("top.jpg", "", false, 10), row("Folder/Sub/deep.jpg", "Folder/Sub", false, 0),
         row("Folder", "", true, -1), row("unknown.bin", "", false, -1)},
        photos);
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(0), (SearchableIndex::Item{
                               QStringLiteral("app.zephrilon.photos\u0001top.jpg"),
                               QStringLiteral("app.zephrilon.files"), QStringLiteral("top.jpg"),
                               QStringLiteral("top.jpg"), QStringLiteral("Photos"), when, 10,
                               QStringLiteral("application/octet-stream")}));
    EXPECT_EQ(items.at(1).contentDescription, QStringLiteral("Photos \u203A Folder/Sub"));
    EXPECT_EQ(items.at(1).fileSize, 0);
    EXPECT_FALSE(items.at(2).fileSize);
    EXPECT_FALSE(items.at(3).fileSize);
}

// With the setting off, reindexSpotlight sets no notice and writes nothing to the index.
TEST_F(SpotlightTest, WithTheSettingOffReindexingChangesNothing) {
    Catalog(Catalog::defaultURL()).reconcile(photos.domainIdentifier, {}, {entry("a.jpg", 1)});
    model_.setDrives({photos});
    model_.reindexSpotlight();
    EXPECT_FALSE(model_.spotlightNotice());
    EXPECT_TRUE(indexed().isEmpty());
}

// An empty catalog, and then listed drives without rows, both give the "nothing catalogued"
// notice. One row reads "1 item" in the singular, and two rows from two drives read "2 items" and
// index as a.jpg then n.txt.
TEST_F(SpotlightTest, TheNoticeCountsTheItemsIndexed) {
    enable();
    { const Catalog created(Catalog::defaultURL()); }
    model_.reindexSpotlight();
    EXPECT_EQ(model_.spotlightNotice(),
              QStringLiteral("Nothing catalogued yet \u2014 open a drive in the file manager "
                             "first."));

    // Drives with no rows count the same.
    model_.setDrives({photos, notes});
    model_.reindexSpotlight();
    EXPECT_EQ(model_.spotlightNotice(),
              QStringLiteral("Nothing catalogued yet \u2014 open a drive in the file manager "
                             "first."));

    Catalog(Catalog::defaultURL()).reconcile(photos.domainIdentifier, {}, {entry("a.jpg", 1)});
    model_.reindexSpotlight();
    EXPECT_EQ(model_.spotlightNotice(), QStringLiteral("1 item findable in desktop search."));

    Catalog(Catalog::defaultURL()).reconcile(notes.domainIdentifier, {}, {entry("n.txt", 1)});
    model_.reindexSpotlight();
    EXPECT_EQ(model_.spotlightNotice(), QStringLiteral("2 items findable in desktop search."));
    QStringList titles;
    for (const SearchableIndex::Item& each : indexed()) {
        titles.append(each.title);
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("n.txt")}));
}

TEST_F(SpotlightTest, AnIndexThatCannotBeWrittenIsReportedWhileClearingReadsTheSame) {
    enable();
    Catalog(Catalog::defaultURL()).reconcile(photos.domainIdentifier, {}, {entry("a.jpg", 1)});
    model_.setDrives({photos});
    // A folder stands where the index file belongs.
    ASSERT_TRUE(QDir().mkpath(SearchableIndex::defaultPath()));
    fixtures::CategoryLog log("app.zephrilon.search");
    model_.reindexSpotlight();
    ASSERT_TRUE(model_.spotlightNotice());
    EXPECT_TRUE(
        model_.spotlightNotice()->startsWith(QStringLiteral("Could not add to desktop search: ")))
        << model_.spotlightNotice()->toStdString();
    EXPECT_EQ(log.lines().filter(QStringLiteral("desktop search index failed")).size(), 1);
    model_.clearSpotlight();
    EXPECT_EQ(model_.spotlightNotice(), QStringLiteral("Removed from desktop search."));
}

// The drive ends with 20006 rows: the Old folder and its five files, catalogued first, plus 20000
// new files from the last reconcile. Only 20000 are indexed, and a query for "old" finds neither
// the folder nor its files, so the cap keeps the most recently changed rows.
TEST_F(SpotlightTest, ADriveContributesItsMostRecentlyChangedRowsOnly) {
    enable();
    Catalog catalog(Catalog::defaultURL());
    catalog.reconcile(photos.domainIdentifier, {}, {entry("Old", -1, true)});
    QList<RcloneEntry> old;
    for (int i = 0; i < 5; ++i) {
        RcloneEntry made = entry(QStringLiteral("old-%1.jpg").arg(i), 1);
        made.path = QStringLiteral("Old/") + made.name;
        old.append(made);
    }
    catalog.reconcile(photos.domainIdentifier, QStringLiteral("Old"), old);
    QList<RcloneEntry> recent{entry("Old", -1, true)};
    for (int i = 0; i < 20000; ++i) {
        recent.append(entry(QStringLiteral("new-%1.jpg").arg(i), 1));
    }
    catalog.reconcile(photos.domainIdentifier, {}, recent);
    model_.setDrives({photos});
    model_.reindexSpotlight();
    EXPECT_EQ(model_.spotlightNotice(), QStringLiteral("20000 items findable in desktop search."));
    const QList<SearchableIndex::Item> items = indexed();
    EXPECT_EQ(items.size(), 20000);
    EXPECT_TRUE(SearchableIndex().query(QStringLiteral("old"), 10).isEmpty());
}

// The index holds items in the app's two domains and one foreign domain. Setting false while it is
// already false emits no notice. After enable, switching off removes both app domains and leaves
// only the foreign item.
TEST_F(SpotlightTest, SwitchingOffRemovesBothOfTheAppsDomains) {
    SearchableIndex().index(
        {item(QStringLiteral("app.zephrilon.files"), QStringLiteral("a")),
         item(QStringLiteral("com.quendravel.zephrilon.files"), QStringLiteral("b")),
         item(QStringLiteral("org.other.files"), QStringLiteral("c"))});
    QSignalSpy notices(&model_, &AppModel::spotlightNoticeChanged);
    model_.setSpotlightEnabled(false);
    settle();
    EXPECT_TRUE(notices.isEmpty()) << "setting the same value starts nothing";

    enable();
    model_.setSpotlightEnabled(false);
    settle();
    EXPECT_EQ(model_.spotlightNotice(), QStringLiteral("Removed from desktop search."));
    const QList<SearchableIndex::Item> left = indexed();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().domainIdentifier, QStringLiteral("org.other.files"));
}

// Switching on does not index right away: the notice stays empty until the loop turns.
TEST_F(SpotlightTest, SwitchingOnIndexesOnceTheLoopTurns) {
    Catalog(Catalog::defaultURL()).reconcile(photos.domainIdentifier, {}, {entry("a.jpg", 1)});
    model_.setDrives({photos});
    model_.setSpotlightEnabled(true);
    EXPECT_FALSE(model_.spotlightNotice());
    settle();
    EXPECT_EQ(model_.spotlightNotice(), QStringLiteral("1 item findable in desktop search."));
}

// The first write creates the file as 0600 inside a 0700 folder.
TEST_F(SpotlightTest, TheIndexFileIsPrivateFromItsCreation) {
    SearchableIndex().index({item(QStringLiteral("app.zephrilon.files"), QStringLiteral("a"))});
    EXPECT_EQ(fixtures::fileMode(SearchableIndex::defaultPath()), 0600);
    EXPECT_EQ(fixtures::fileMode(QFileInfo(SearchableIndex::defaultPath()).absolutePath()), 0700);
}

// Only identifiers that decode to the listed drive with a plain relative path open anything. A
// "..", a leading "/", an empty segment, a "." segment, an unknown domain or a missing separator
// opens nothing. A separator with an empty path opens the drive's top.
TEST_F(SpotlightTest, OpeningAResultIgnoresIdentifiersThatLeaveTheDrive) {
    model_.setDrives({photos});
    const QChar one(0x0001);
    const struct {
        QString identifier;
        bool opens;
    } cases[] = {
        {QStringLiteral("app.zephrilon.photos") + one + QStringLiteral("Trip/a.jpg"), true},
        {QStringLiteral("app.zephrilon.photos") + one, true},
        {QStringLiteral("app.zephrilon.x"), false},
        {QString(one), false},
        {QStringLiteral("app.zephrilon.photos") + one + QStringLiteral("../../etc/passwd"), false},
        {QStringLiteral("app.zephrilon.photos") + one + QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("app.zephrilon.photos") + one + QStringLiteral("Trip//a.jpg"), false},
        {QStringLiteral("app.zephrilon.photos") + one + QStringLiteral("Trip/./a.jpg"), false},
        {QStringLiteral("app.zephrilon.gone") + one + QStringLiteral("a.jpg"), false},
    };
    for (const auto& row : cases) {
        // A fresh recorder per row, so each case sees only the URLs it caused.
        fixtures::OpenedURLs opened;
        model_.openSpotlightResult(row.identifier);
        settle();
        // The drive has no folder here: what opens is the folder of all drives.
        EXPECT_EQ(opened.urls, row.opens ? QList<QUrl>{QUrl::fromLocalFile(Paths::cloudStorage())}
                                         : QList<QUrl>{})
            << row.identifier.toStdString();
    }
}

// Start-up with the setting off removes items already in the index.
TEST_F(SpotlightTest, StartUpWithTheSettingOffClearsTheIndex) {
    SearchableIndex().index({item(QStringLiteral("app.zephrilon.files"), QStringLiteral("a"))});
    runToCompletion(model_.bootstrap());
    EXPECT_TRUE(indexed().isEmpty());
}

}  // namespace
}  // namespace zephrilon
