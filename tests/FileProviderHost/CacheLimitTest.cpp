#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FileProvider/Host/CacheLimit.h"

namespace zephrilon {
namespace {

qint64 bytesOnDisk(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0
               ? qint64(status.st_blocks) * 512
               : -1;
}

void write(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

// The limit is on what the cache folder takes, records of held ranges included: content that
// fits alone but not with its record is over it.
TEST(CacheLimit, RecordsCountTowardTheLimit) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString content =
        QDir(folder.path()).filePath(QStringLiteral("0123456789abcdef0123456789abcdef"));
    write(content, QByteArray(64 * 1024, 'x'));
    const qint64 contentBytes = bytesOnDisk(content);
    ASSERT_GT(contentBytes, 0);

    // Before its record is written, the record counts as the block it will take.
    EXPECT_EQ(CacheLimit::footprint(content), contentBytes + 4096);
    write(content + QStringLiteral(".ranges"), R"({"identifier":"ITEM","ranges":[[0,65536]]})");
    const qint64 recordBytes = bytesOnDisk(content + QStringLiteral(".ranges"));
    ASSERT_GT(recordBytes, 0);
    EXPECT_EQ(CacheLimit::footprint(content), contentBytes + recordBytes);

    const auto keepNothing = [](const QString&) { return false; };
    // An earlier host's file, taken up at start with its record.
    const CacheLimit tight(folder.path(), contentBytes);
    EXPECT_EQ(tight.total(), contentBytes + recordBytes);
    EXPECT_EQ(tight.over(keepNothing), QList<QString>{QStringLiteral("ITEM")});
    const CacheLimit roomy(folder.path(), contentBytes + recordBytes);
    EXPECT_TRUE(roomy.over(keepNothing).isEmpty());
}

}  // namespace
}  // namespace zephrilon
