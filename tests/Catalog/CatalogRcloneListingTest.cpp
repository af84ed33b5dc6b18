#include <fcntl.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include "CatalogTesting.h"
#include "support/RcloneService.h"

namespace zephrilon {
namespace {

using namespace fixtures;

// Decodes the reply of "operations/list" into entries. Times are cut to whole milliseconds in
// their text, before parsing, since rclone's local backend lists nanoseconds and parsing would
// round them.
QList<RcloneEntry> decodeListing(const QJsonObject& reply) {
    static const QRegularExpression finerThanMilliseconds(QStringLiteral("(\\.\\d{3})\\d+"));
    QList<RcloneEntry> entries;
    for (const QJsonValue& value : reply.value(QStringLiteral("list")).toArray()) {
        const QJsonObject object = value.toObject();
        RcloneEntry entry;
        entry.path = object.value(QStringLiteral("Path")).toString();
        entry.name = object.value(QStringLiteral("Name")).toString();
        entry.size = object.value(QStringLiteral("Size")).toInteger();
        entry.mimeType = object.value(QStringLiteral("MimeType")).toString();
        entry.isDirectory = object.value(QStringLiteral("IsDir")).toBool();
        QString time = object.value(QStringLiteral("ModTime")).toString();
        time.replace(finerThanMilliseconds, QStringLiteral("\\1"));
        entry.modTime = QDateTime::fromString(time, Qt::ISODateWithMs);
        entries.append(entry);
    }
    return entries;
}

// The modification time of a local file, cut to whole milliseconds.
QDateTime modificationTime(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return {};
    }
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
        file.write(QByteArray(number * 7 % 1000, 'x'));
        file.close();
        // Times with nanoseconds, some just below a whole second.
        const timespec times[2] = {
            {1'700'000'000 + number, 0},
            {1'700'000'000 + number, number % 2 ? 999'999'999 : 123'456'789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    const QJsonObject request{{"fs", service.localRemote()}, {"remote", "batch"}};
    const QList<RcloneEntry> listing = decodeListing(service.call("operations/list", request));
    ASSERT_EQ(listing.size(), fileCount + 1);

    Catalog catalog(Catalog::defaultURL());
    const auto first = catalog.reconcile(testDrive, "batch", listing);
    EXPECT_EQ(first.updated.size(), fileCount + 1);
    const QList<CatalogItem> rows = catalog.children(testDrive, "batch", 1000, 0);
    ASSERT_EQ(rows.size(), fileCount + 1);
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

    const auto second = catalog.reconcile(testDrive, "batch",
                                          decodeListing(service.call("operations/list", request)));
    EXPECT_TRUE(second.updated.isEmpty());
    EXPECT_TRUE(second.deletedIDs.isEmpty());
    EXPECT_EQ(second.anchor, first.anchor + 1);
    EXPECT_EQ(catalog.children(testDrive, "batch", 1000, 0), rows);
}

}  // namespace
}  // namespace zephrilon
