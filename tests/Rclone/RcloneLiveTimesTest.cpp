// Setting a file's modification time through a real `rclone rcd`: the time reaches the file
// and nothing else changes, whatever the drive holds at the path.

#include <gtest/gtest.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Platform/Core/Async.h"
#include "RcloneErrorOf.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using fixtures::rcloneErrorOf;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QDateTime modifiedAt(const QString& path) {
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime).toUTC();
}

class RcloneLiveTimes : public testing::Test {
protected:
    RcloneClient drive(const QString& remote) const {
        return RcloneClient(service.baseURL(), remote, service.user(), service.password());
    }
    QString onDisk(const QString& path) const { return service.localFolder() + u'/' + path; }

    fixtures::RcloneService service;
    QTemporaryDir scratch;
};

}  // namespace

// The size the caller knows is the drive's: the time is set, past or future, on files of every
// size the stand-in covers (empty, one block, several), and the bytes stay.
TEST_F(RcloneLiveTimes, AFileOfTheSizeGivenTakesTheTimeAndKeepsItsBytes) {
    const struct {
        const char* name;
        qint64 size;
        QDateTime time;
    } cases[] = {
        {"empty.txt", 0, QDateTime::fromMSecsSinceEpoch(-86400000LL * 365 * 10 - 250, Qt::UTC)},
        {"small.txt", 11, QDateTime::fromMSecsSinceEpoch(2500000000123, Qt::UTC)},
        {"block.bin", 65536, QDateTime::fromMSecsSinceEpoch(1000000000000, Qt::UTC)},
        {"blocks.bin", 200001, QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes(c.size, 'x');
        writeBytes(onDisk(c.name), bytes);
        // A local folder keeps times to the nanosecond: the file holds the time given.
        EXPECT_TRUE(
            runToCompletion(drive(service.localRemote())
                                .setModificationTime(c.name, c.time, c.size, scratch.path())));
        EXPECT_EQ(modifiedAt(onDisk(c.name)), c.time);
        EXPECT_EQ(readBytes(onDisk(c.name)), bytes);
    }
    EXPECT_EQ(
        QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    EXPECT_EQ(QDir(service.localFolder()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// What the drive holds is not what the caller knows (a file of another size, written there
// meanwhile, or none): nothing of it changes, nothing is made, and the failure is the drive's.
TEST_F(RcloneLiveTimes, AFileOfAnotherSizeOrNoneIsLeftAsItIs) {
    const QDateTime before = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    const QDateTime asked = QDateTime::fromSecsSinceEpoch(1900000000, Qt::UTC);
    writeBytes(onDisk("grown.txt"), "written on another computer since");
    {
        QFile file(onDisk("grown.txt"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(before, QFileDevice::FileModificationTime));
    }
    const struct {
        const char* name;
        qint64 size;
    } cases[] = {{"grown.txt", 5}, {"grown.txt", 400000}, {"gone.txt", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        const RcloneError error =
            rcloneErrorOf(drive(service.localRemote())
                              .setModificationTime(c.name, asked, c.size, scratch.path()));
        EXPECT_EQ(error.kind(), RcloneError::Case::backend) << error.what();
        EXPECT_EQ(readBytes(onDisk("grown.txt")), "written on another computer since");
        EXPECT_EQ(modifiedAt(onDisk("grown.txt")), before);
        EXPECT_FALSE(QFileInfo::exists(onDisk("gone.txt")));
    }
    EXPECT_EQ(
        QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
}

// A drive whose storage takes no times (here a local folder told not to set them) keeps its
// own, and the call succeeds, as it did when a process set the time.
TEST_F(RcloneLiveTimes, ADriveThatKeepsNoTimesKeepsItsOwn) {
    writeBytes(onDisk("kept.txt"), "kept");
    const QDateTime own = modifiedAt(onDisk("kept.txt"));
    // Nor does it say the file holds the time given.
    EXPECT_FALSE(runToCompletion(
        drive(service.timelessRemote())
            .setModificationTime("kept.txt", QDateTime::fromSecsSinceEpoch(1000000000, Qt::UTC), 4,
                                 scratch.path())));
    EXPECT_EQ(modifiedAt(onDisk("kept.txt")), own);
    EXPECT_EQ(readBytes(onDisk("kept.txt")), "kept");
}
