// What desktop programs do to a mount besides reading and writing bytes: setting file times
// (touch, cp -p), trashing with the desktop's trash, and what the host keeps of uploads that
// failed or were cut short.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

using HostDesktopUse = MountTest;

}  // namespace

// touch -d and cp -p set times the drive keeps and the mount shows; a new file shows the time
// it was made, not the host's.
TEST_F(HostDesktopUse, TimesSetThroughTheMountReachTheDrive) {
    writeFile(remote("touched.txt"), "touched\n");
    QTemporaryDir scratch;
    const QString source = scratch.filePath("source.txt");
    writeFile(source, "copied with its time\n");
    const struct timespec times[2] = {{1500000000, 123456789}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    ZEPHRILON_MOUNT();

    ASSERT_EQ(shell(QStringLiteral("touch -d @1600000000 '%1'").arg(mounted("touched.txt"))), 0);
    // The mount shows it at once; the drive gets it once touch has let go of the file.
    EXPECT_EQ(nanoseconds(mounted("touched.txt")), qint64(1600000000) * 1000000000);
    EXPECT_TRUE(waitUntil(
        [this] { return nanoseconds(remote("touched.txt")) == qint64(1600000000) * 1000000000; }));
    EXPECT_EQ(readFile(remote("touched.txt")), "touched\n");

    ASSERT_EQ(shell(QStringLiteral("cp -p '%1' '%2'").arg(source, mounted("copied.txt"))), 0);
    EXPECT_EQ(readFile(remote("copied.txt")), "copied with its time\n");
    EXPECT_EQ(milliseconds(remote("copied.txt")), qint64(1500000000123));
    EXPECT_EQ(milliseconds(mounted("copied.txt")), qint64(1500000000123));

    // Made now: its time is at least the moment before it was made, open or closed (times are
    // kept to the millisecond). File times come from the kernel's coarse clock, which may lag the
    // fine one by a tick, so the moment before is read from that clock too.
    struct timespec before {};
    clock_gettime(CLOCK_REALTIME_COARSE, &before);
    const qint64 made = qint64(before.tv_sec) * 1000000000 + before.tv_nsec / 1000000 * 1000000;
    const int descriptor =
        ::open(QFile::encodeName(mounted("new.txt")).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(descriptor, 0);
    EXPECT_GE(nanoseconds(mounted("new.txt")), made);
    ASSERT_EQ(::write(descriptor, "new\n", 4), 4);
    ASSERT_EQ(errorOf(::close(descriptor)), 0);
    EXPECT_GE(nanoseconds(mounted("new.txt")), made);
    EXPECT_EQ(milliseconds(mounted("new.txt")), milliseconds(remote("new.txt")));
    EXPECT_FALSE(readFile(drive.domainFolder() + "/host.log").contains("keeps no file times"));
}

// On a drive that keeps no file times, touch -d and cp -p succeed: the mount shows the times
// they set, the drive keeps its own, and the log says so once for the drive.
TEST(HostTimesNotKept, TouchAndCopyShowTheirTimesOnTheMountAndAreLoggedOnce) {
    RcloneService service;
    const QString touched = service.localFolder() + "/touched.txt";
    writeFile(touched, "touched\n");
    const qint64 touchedBefore = nanoseconds(touched);
    QTemporaryDir scratch;
    const QString source = scratch.filePath("source.txt");
    writeFile(source, "copied with its time\n");
    const struct timespec times[2] = {{1500000000, 123456789}, {1500000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    MountedDrive::Options options;
    options.keepsNoTimes = true;
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mount = drive.mountPoint();

    ASSERT_EQ(shell(QStringLiteral("touch -d @1600000000 '%1/touched.txt'").arg(mount)), 0);
    EXPECT_EQ(nanoseconds(touched), touchedBefore);
    EXPECT_EQ(nanoseconds(mount + "/touched.txt"), qint64(1600000000) * 1000000000);

    ASSERT_EQ(shell(QStringLiteral("cp -p '%1' '%2/copied.txt'").arg(source, mount)), 0);
    const QString copied = service.localFolder() + "/copied.txt";
    EXPECT_EQ(readFile(copied), "copied with its time\n");
    EXPECT_NE(milliseconds(copied), qint64(1500000000123));
    EXPECT_EQ(milliseconds(mount + "/copied.txt"), qint64(1500000000123));

    const QByteArray log = readFile(drive.domainFolder() + "/host.log");
    EXPECT_EQ(log.count("the drive keeps no file times"), 1) << log.toStdString();
}

// gio trash, as file managers trash: the desktop's trash folders are never made on the drive,
// and the file is never lost: it stays, or is in the drive's trash or the desktop's own.
TEST_F(HostDesktopUse, TheDesktopsTrashIsNeverMadeOnTheDrive) {
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    }
    writeFile(remote("unwanted.txt"), "unwanted\n");
    ZEPHRILON_MOUNT();

    runCommand(QStringLiteral("gio"), {QStringLiteral("trash"), mounted("unwanted.txt")});
    for (const QString& entry : QDir(remote()).entryList(QDir::AllEntries | QDir::Hidden)) {
        EXPECT_FALSE(entry.startsWith(QStringLiteral(".Trash"))) << entry.toStdString();
    }
    const QString desktopTrash = QDir::homePath() + "/.local/share/Trash/files/unwanted.txt";
    const QStringList places{remote("unwanted.txt"), remote(".zephrilon-trash/unwanted.txt"),
                             desktopTrash};
    EXPECT_TRUE(std::any_of(places.begin(), places.end(),
                            [](const QString& place) { return readFile(place) == "unwanted\n"; }));
    // The drive's own trash takes it, moved there through the mount.
    if (QFileInfo::exists(remote("unwanted.txt"))) {
        ASSERT_EQ(shell(QStringLiteral("mv '%1' '%2/'")
                            .arg(mounted("unwanted.txt"), mounted(".zephrilon-trash"))),
                  0);
        EXPECT_EQ(readFile(remote(".zephrilon-trash/unwanted.txt")), "unwanted\n");
    }
}

// Content a host was killed with while it was written is kept in "partial/" for 30 days, then
// removed at a host's start; the log says so.
TEST_F(HostDesktopUse, KeptPartialContentGoesAfterThirtyDays) {
    const QString partial =
        FileProviderRegistry::stagingDirectory(drive.domain().identifier) + "/partial";
    writeFile(partial + "/old", "kept a month ago");
    writeFile(partial + "/recent", "kept three weeks ago");
    const auto age = [&](const QString& name, int days) {
        QFile file(partial + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-days),
                                     QFileDevice::FileModificationTime));
    };
    age("old", 31);
    age("recent", 21);
    ZEPHRILON_MOUNT();

    EXPECT_FALSE(QFileInfo::exists(partial + "/old"));
    EXPECT_EQ(readFile(partial + "/recent"), "kept three weeks ago");
    EXPECT_TRUE(readFile(drive.domainFolder() + "/host.log").contains("partial"));
}

// An upload that failed shows in the drive's upload progress until a retry sends it.
TEST_F(HostDesktopUse, AFailedUploadShowsInTheProgressUntilItIsSent) {
    ZEPHRILON_MOUNT();
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    const auto uploading = manager->globalProgress(ProgressFileOperationKind::uploading);
    ASSERT_TRUE(uploading);

    ASSERT_EQ(listError(mountPoint), 0);
    service.stop();
    const int descriptor = ::open(QFile::encodeName(mounted("unsent.txt")).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "waiting\n", 8), 8);
    // Kept for a retry: the close says the file is saved.
    EXPECT_EQ(errorOf(::close(descriptor)), 0);
    EXPECT_TRUE(waitUntil([&] { return uploading->failedFileCount() == 1; }));
    service.restart();
    EXPECT_TRUE(waitUntil([&] { return readFile(remote("unsent.txt")) == "waiting\n"; }));
    EXPECT_TRUE(waitUntil([&] { return uploading->failedFileCount() == 0; }));
}
