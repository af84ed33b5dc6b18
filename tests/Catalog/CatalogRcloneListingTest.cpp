/*
 * Checks that a real rclone listing round-trips through the catalog. The test writes 300 files
 * with nanosecond times into the service's local folder and lists them through RcloneClient. It
 * reconciles the listing, compares every row with its entry and with the file on disk, and
 * requires a second identical listing to write nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>

#include "CatalogTesting.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/RcloneService.h"

namespace zephrilon {
namespace {

using namespace fixtures;

// The modification time of a local file, cut to whole milliseconds.
QDateTime modificationTime(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
    // Integer division cuts the nanoseconds rather than rounding: 999'999'999 ns gives 999 ms, so
    // a time just below a whole second stays in that second.
    return QDateTime::fromMSecsSinceEpoch(
        qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
}

TEST(CatalogRcloneListing, AListedFolderReconcilesToOneRowPerFileAndThenStaysPut) {
    RcloneService service;
    const QString folder = service.localFolder() + QStringLiteral("/batch");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    constexpr int fileCount = 300;
    for (int number = 0; number < fileCount; ++number) {
        const QString path = folder + QStringLiteral("/file-%1.bin").arg(number);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sizes run as number * 7 % 1000, giving a spread of lengths that includes an empty file
        // for number 0.
        file.write(QByteArray(number * 7 % 1000, 'x'));
        file.close();
        // Times with nanoseconds, some just below a whole second: the catalog must keep the
        // listed time cut to milliseconds, or the second pass would see a change.
        const timespec times[2] = {
            {1'700'000'000 + number, 0},
            {1'700'000'000 + number, number % 2 ? 999'999'999 : 123'456'789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    const RcloneClient client(service.baseURL(), service.localRemote(), service.user(),
                              service.password());
    const QList<RcloneEntry> listing = runToCompletion(client.list(QStringLiteral("batch")));
    // One entry per file plus the "inner" folder.
    ASSERT_EQ(listing.size(), fileCount + 1);

    Catalog catalog(Catalog::defaultURL());
    const auto first = catalog.reconcile(testDrive, "batch", listing);
    EXPECT_EQ(first.updated.size(), fileCount + 1);
    const QList<CatalogItem> rows = catalog.children(testDrive, "batch", 1000, 0);
    ASSERT_EQ(rows.size(), fileCount + 1);
    // The folder comes first although "file-" sorts before "inner" by byte.
    EXPECT_EQ(rows[0].name, QStringLiteral("inner"));
    EXPECT_TRUE(rows[0].isDirectory);
    for (const RcloneEntry& entry : listing) {
        SCOPED_TRACE(entry.name.toStdString());
        const auto row = catalog.item(testDrive, "batch/" + entry.name);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->size, entry.size);
        EXPECT_EQ(row->modified, entry.modTime);
        EXPECT_EQ(row->isDirectory, entry.isDirectory);
        if (!entry.isDirectory) {
            EXPECT_EQ(row->modified, modificationTime(folder + '/' + entry.name));
            EXPECT_EQ(row->size, QFileInfo(folder + '/' + entry.name).size());
        }
    }

    // A fresh listing of the unchanged folder must match every stored time and size exactly. Any
    // difference would report updates and move the anchor.
    const auto second = catalog.reconcile(testDrive, "batch",
                                          runToCompletion(client.list(QStringLiteral("batch"))));
    EXPECT_TRUE(second.updated.isEmpty());
    EXPECT_TRUE(second.deletedIDs.isEmpty());
    EXPECT_EQ(second.anchor, first.anchor);
    EXPECT_EQ(catalog.children(testDrive, "batch", 1000, 0), rows);
}

}  // namespace
}  // namespace zephrilon
