/*
 * Tests a FUSE mount of one local drive, "Shelf", against the catalog, the host's content cache
 * and the model's disk usage. SetUp writes the runtime config, adds the drive's domain and hands
 * the drive to the model, in that order. Files written into the service's local folder appear in
 * the mount, and reading them through it fills the cache and marks their catalog rows
 * materialized. freeUpSpace, deletions and opening results are then checked against those three
 * views.
 */
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "../Model/ModelTesting.h"
#include "App/Engine/DriveDomain.h"
#include "App/Engine/SpotlightIndexer.h"
#include "LibraryTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon {
namespace {

// The sizes of the files in the host's content cache.
QList<qint64> cachedSizes(const QString& domainIdentifier) {
    // Only regular files at the cache's top level are listed. Each test gives its files distinct
    // sizes, so a size in this list tells which file's content is held.
    QList<qint64> sizes;
    const QDir cache(FileProviderRegistry::cacheDirectory(domainIdentifier));
    for (const QFileInfo& file : cache.entryInfoList(QDir::Files)) {
        sizes.append(file.size());
    }
    return sizes;
}

bool eventually(const std::function<bool()>& condition) {
    // Pumps the event loop before every check, so updates the model and host deliver through
    // queued events can land while the condition is polled.
    return fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

class LibraryFuse : public fixtures::DomainTest {
protected:
    void SetUp() override {
        DomainTest::SetUp();
        // Without FUSE nothing is mounted or registered; each test body then skips through
        // ZEPHRILON_SKIP_WITHOUT_FUSE.
        if (!canMount()) {
            return;
        }
        writeRuntime({shelf_});
        runToCompletion(FileProviderManager::add(driveDomain(shelf_)));
        // The model knows only this drive, so its total disk usage equals Shelf's.
        model_.setDrives({shelf_});
    }

    const RuntimeConfig::Drive shelf_ = fixtures::localDrive(QStringLiteral("Shelf"));
    const QString mount_ = fixtures::mountPointOf(QStringLiteral("Shelf"));
    AppModel model_;
};

TEST_F(LibraryFuse, FreeingSpaceEvictsDownloadedFilesButNotPinnedOnes) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const QList<std::pair<QString, qint64>> files{{QStringLiteral("a.bin"), 3001},
                                                  {QStringLiteral("b.bin"), 5003},
                                                  {QStringLiteral("c.bin"), 7007}};
    for (const auto& [name, size] : files) {
        fixtures::writeFile(service_.localFolder() + QLatin1Char('/') + name,
                            QByteArray(size, 'x'));
    }
    // c.bin is written last, so its appearing in the mount shows the listing has caught up with
    // all three.
    ASSERT_TRUE(eventually([&] { return QFile::exists(mount_ + QStringLiteral("/c.bin")); }));
    // Reading each file whole through the mount is what downloads it into the cache.
    for (const auto& [name, size] : files) {
        EXPECT_EQ(fixtures::readFile(mount_ + QLatin1Char('/') + name).size(), size);
    }
    Catalog catalog(Catalog::defaultURL());
    ASSERT_TRUE(eventually(
        [&] { return catalog.materializedItems(shelf_.domainIdentifier, 10).size() == 3; }));
    // Pinning is set directly in the catalog's table; a pinned row is kept when space is freed.
    catalog.database().exec("UPDATE item SET pinned = 1 WHERE name = 'c.bin'");
    // Waits until a.bin's 3001 bytes are in the cache, so freeing has real content to evict.
    ASSERT_TRUE(eventually([&] { return cachedSizes(shelf_.domainIdentifier).contains(3001); }));

    fixtures::CategoryLog log("app.zephrilon.model");
    runToCompletion(model_.freeUpSpace(shelf_));
    const QList<CatalogItem> left = catalog.materializedItems(shelf_.domainIdentifier, 10);
    // Three materialized rows less the pinned c.bin gives the 2 freed items the log reports.
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().name, QStringLiteral("c.bin"));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("freed 2 item(s) for Shelf")))
        << log.lines().join('\n').toStdString();
    const QList<qint64> cached = cachedSizes(shelf_.domainIdentifier);
    EXPECT_FALSE(cached.contains(3001));
    EXPECT_FALSE(cached.contains(5003));
    EXPECT_TRUE(cached.contains(7007));
    EXPECT_FALSE(model_.isBusy());

    // An evicted file reads again whole.
    EXPECT_EQ(fixtures::readFile(mount_ + QStringLiteral("/a.bin")), QByteArray(3001, 'x'));

    // Nothing left to free: a count of 0.
    catalog.database().exec("UPDATE item SET materialized = 0");
    // With every row already marked not materialized, there is nothing left to evict.
    runToCompletion(model_.freeUpSpace(shelf_));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("freed 0 item(s) for Shelf")));
}

TEST_F(LibraryFuse, AFileReadWholeInRangesCountsAsDownloadedUntilSpaceIsFreed) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // The mount fetches at most 8 MiB at once, and no fetch from the start covers this file.
    const qint64 size = 7 << 20;
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // The pattern repeats every 251 bytes, an odd period that never lines up with power-of-two
        // ranges, so bytes read back from a wrong offset compare unequal.
        bytes[i] = char(i % 251);
    }
    fixtures::writeFile(service_.localFolder() + QStringLiteral("/film.mkv"), bytes);
    ASSERT_TRUE(eventually([&] { return QFile::exists(mount_ + QStringLiteral("/film.mkv")); }));
    ASSERT_EQ(fixtures::readFile(mount_ + QStringLiteral("/film.mkv")), bytes);

    Catalog catalog(Catalog::defaultURL());
    const auto row = catalog.item(shelf_.domainIdentifier, QStringLiteral("film.mkv"));
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(row->materialized);
    // One file of the whole size makes up all of the drive's usage.
    EXPECT_EQ(model_.diskUsage().byDrive.value(shelf_.domainIdentifier), size);
    ASSERT_TRUE(cachedSizes(shelf_.domainIdentifier).contains(size));

    runToCompletion(model_.freeUpSpace(shelf_));
    // Freeing clears the flag, drops the cached copy and brings the drive's usage to 0.
    EXPECT_FALSE(catalog.item(row->id)->materialized);
    EXPECT_FALSE(cachedSizes(shelf_.domainIdentifier).contains(size));
    EXPECT_EQ(model_.diskUsage().byDrive.value(shelf_.domainIdentifier), 0);
}

// What the drive's tile and the strip show as kept on this computer follows what is held: a file
// deleted on the drive, or through the mount, leaves the figures and its cached content goes.
TEST_F(LibraryFuse, AFileDeletedOnTheDriveOrThroughTheMountNoLongerCountsAsDownloaded) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const QList<std::pair<QString, qint64>> files{{QStringLiteral("remote.bin"), 3001},
                                                  {QStringLiteral("local.bin"), 5003},
                                                  {QStringLiteral("kept.bin"), 7007}};
    for (const auto& [name, size] : files) {
        fixtures::writeFile(service_.localFolder() + QLatin1Char('/') + name,
                            QByteArray(size, 'x'));
    }
    ASSERT_TRUE(eventually([&] { return QFile::exists(mount_ + QStringLiteral("/kept.bin")); }));
    for (const auto& [name, size] : files) {
        ASSERT_EQ(fixtures::readFile(mount_ + QLatin1Char('/') + name).size(), size);
    }
    // Waits until both the drive's figure and the total equal bytes; they agree because Shelf is
    // the model's only drive.
    const auto held = [&](qint64 bytes) {
        return eventually([&] {
            const AppModel::DiskUsage usage = model_.diskUsage();
            return usage.byDrive.value(shelf_.domainIdentifier) == bytes && usage.total == bytes;
        });
    };
    // 3001 + 5003 + 7007 = 15011 bytes held.
    ASSERT_TRUE(held(3001 + 5003 + 7007));

    ASSERT_TRUE(QFile::remove(service_.localFolder() + QStringLiteral("/remote.bin")));
    const auto manager = FileProviderManager::manager(driveDomain(shelf_));
    ASSERT_TRUE(manager.has_value());
    // Removing the file from the backing folder tells the mount nothing; signalling the working
    // set makes the host enumerate again and see it gone, leaving 5003 + 7007 = 12010.
    runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
    EXPECT_TRUE(held(5003 + 7007)) << model_.diskUsage().total;
    EXPECT_FALSE(cachedSizes(shelf_.domainIdentifier).contains(3001));

    // A delete through the mount reaches the host directly, so no signal is needed, leaving 7007.
    ASSERT_TRUE(QFile::remove(mount_ + QStringLiteral("/local.bin")));
    EXPECT_TRUE(held(7007)) << model_.diskUsage().total;
    EXPECT_FALSE(cachedSizes(shelf_.domainIdentifier).contains(5003));

    // The deleted files' rows are tombstones that hold nothing, and freeing space finds only
    // the file that is left.
    Catalog catalog(Catalog::defaultURL());
    EXPECT_EQ(catalog.database()
                  .execAndGet("SELECT COUNT(*) FROM item WHERE deleted = 1 AND materialized = 1")
                  .getInt(),
              0);
    const QList<CatalogItem> downloaded = catalog.materializedItems(shelf_.domainIdentifier, 10);
    ASSERT_EQ(downloaded.size(), 1);
    EXPECT_EQ(downloaded.first().name, QStringLiteral("kept.bin"));
}

TEST_F(LibraryFuse, TheDrivesFolderIsItsMountAndResultsAreShownInIt) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // The drive's folder shown to the user is its mount point.
    EXPECT_EQ(runToCompletion(AppModel::userVisibleURL(shelf_)), QUrl::fromLocalFile(mount_));

    fixtures::OpenedURLs opened;
    model_.revealInFinder(shelf_);
    ASSERT_TRUE(eventually([&] { return opened.urls.size() == 1; }));
    EXPECT_EQ(opened.urls.first(), QUrl::fromLocalFile(mount_));

    // No file manager answers on the test machines' bus: the file's folder opens instead.
    model_.openSpotlightResult(
        SpotlightIndexer::identifier(shelf_.domainIdentifier, QStringLiteral("Trip/a.jpg")));
    // With no file manager answering, the result's parent folder, Trip, is what opens.
    ASSERT_TRUE(eventually([&] { return opened.urls.size() == 2; }));
    EXPECT_EQ(opened.urls.last(), QUrl::fromLocalFile(mount_ + QStringLiteral("/Trip")));

    model_.openSpotlightResult(
        SpotlightIndexer::identifier(shelf_.domainIdentifier, QStringLiteral("../../etc/passwd")));
    // Several event-loop passes give an open time to happen before the count is checked.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    // The identifier whose path climbs out of the mount opens nothing, so the count stays at 2.
    EXPECT_EQ(opened.urls.size(), 2);
}

}  // namespace
}  // namespace zephrilon
