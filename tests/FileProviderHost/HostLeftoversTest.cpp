// Uploads go to the drive under a hidden temporary name first; one cut short leaves nothing
// behind on the server once the drive answers again, which other clients of the server would
// otherwise see.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <thread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/ServedFolder.h"
#include "support/TestApplication.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;
using fixtures::ServedFolder;

// The server stops in the middle of an upload, whose hidden object stays there half written;
// the file is then deleted in the mount. Once the server is back, neither is left on it.
TEST(HostLeftovers, AnUploadCutShortLeavesNothingOnTheServerOnceItAnswersAgain) {
    QTemporaryDir storage;
    ServedFolder webdav(ServedFolder::Protocol::webdav, storage.path(),
                        {QStringLiteral("--dir-cache-time"), QStringLiteral("0s")});
    RcloneService service;
    MountedDrive drive(service, servedDrive(service, webdav));
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mounted = drive.mountPoint() + QStringLiteral("/big.bin");
    ASSERT_EQ(listError(drive.mountPoint()), 0);
    // Slow enough to be seen under way; small enough to be sent in one request.
    service.call(QStringLiteral("core/bwlimit"),
                 {{QStringLiteral("rate"), QStringLiteral("100k")}});

    const QByteArray bytes = countingBytes(0, 768 << 10);
    const int descriptor =
        ::open(QFile::encodeName(mounted).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(descriptor, 0) << errno;
    ASSERT_EQ(::write(descriptor, bytes.constData(), size_t(bytes.size())), bytes.size());
    int closed = -1;
    std::thread closing([&] { closed = errorOf(::close(descriptor)); });
    const auto sending = [&] {
        for (const QString& entry : entriesBelow(storage.path())) {
            if (entry.startsWith(RcloneClient::temporaryUploadPrefix) &&
                QFileInfo(storage.filePath(entry)).size() > 0) {
                return true;
            }
        }
        return false;
    };
    bool seen = false;
    for (int attempt = 0; attempt < 100000 && !seen; ++attempt) {
        seen = sending();
        QThread::usleep(500);
    }
    webdav.stop();
    closing.join();
    ASSERT_TRUE(seen) << "the upload was never seen under way";
    // Kept for a retry: the close says the file is saved.
    EXPECT_EQ(closed, 0);
    ASSERT_TRUE(sending()) << "the server removed the half-written object itself";
    // Deleted while the server is away: refused until the drive can delete it too, or taken
    // at once.
    int deleted = errorOf(::unlink(QFile::encodeName(mounted).constData()));
    service.call(QStringLiteral("core/bwlimit"), {{QStringLiteral("rate"), QStringLiteral("off")}});
    ASSERT_TRUE(webdav.restart());
    if (deleted != 0) {
        EXPECT_TRUE(fixtures::processEventsUntil(
            [&] {
                deleted = errorOf(::unlink(QFile::encodeName(mounted).constData()));
                return deleted == 0 || deleted == ENOENT;
            },
            120))
            << deleted;
    }
    EXPECT_TRUE(
        fixtures::processEventsUntil([&] { return entriesBelow(storage.path()).isEmpty(); }, 120))
        << entriesBelow(storage.path()).join(u' ').toStdString() << "\n"
        << readFile(drive.domainFolder() + QStringLiteral("/host.log")).toStdString();
    EXPECT_EQ(statError(mounted), ENOENT);
}
