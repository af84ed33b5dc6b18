// What a failing request answers with through the mount.

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "HostTesting.h"
#include "Shared/Config/RuntimeConfig.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;

TEST(HostErrors, AMissingNameIsENOENT) {
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/folder/present.txt"), "here\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();

    EXPECT_EQ(statError(mountPoint + QStringLiteral("/absent.txt")), ENOENT);
    EXPECT_EQ(statError(mountPoint + QStringLiteral("/folder/absent.txt")), ENOENT);
    EXPECT_EQ(statError(mountPoint + QStringLiteral("/absent/deeper.txt")), ENOENT);
    EXPECT_EQ(statError(mountPoint + QStringLiteral("/folder/present.txt/below")), ENOTDIR);
    EXPECT_EQ(statError(mountPoint + QStringLiteral("/folder/present.txt")), 0);
}

TEST(HostErrors, AStoppedServiceFailsReadsAndListingsWithEIO) {
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/uncached.txt"), "never read\n");
    // Two levels down: opening a folder lists its subfolders ahead, but not theirs.
    writeFile(service.localFolder() + QStringLiteral("/outer/unlisted/inside.txt"), "inside\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    ASSERT_EQ(listError(mountPoint), 0);

    service.stop();

    EXPECT_EQ(readError(mountPoint + QStringLiteral("/uncached.txt")), EIO);
    EXPECT_EQ(listError(mountPoint + QStringLiteral("/outer/unlisted")), EIO);
    // What was listed before still shows, and the drive's free space, now unknown, is never
    // shown as none (programs refuse to copy onto a full drive).
    EXPECT_EQ(statError(mountPoint + QStringLiteral("/uncached.txt")), 0);
    struct statvfs figures {};
    ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint).constData(), &figures), 0);
    EXPECT_GT(figures.f_bavail, 0u);
}

TEST(HostErrors, AnInterruptedRequestCancelsTheWorkItWaitsFor) {
    RcloneService service;
    MountedDrive drive(service);
    // The host's service address: a listener that takes connections and never answers, so a
    // listing waits until it is cancelled. (A real socket; rclone cannot be made to hang.)
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    RuntimeConfig config = *RuntimeConfig::read(*RuntimeConfig::defaultURL());
    config.endpoint.port = silent.serverPort();
    config.write(*RuntimeConfig::defaultURL());
    ZEPHRILON_MOUNT_OR_SKIP(drive);

    // Each waits for a listing of the root: an open of the folder, answered by its worker, and
    // a lookup in it, answered by the loop thread.
    const struct {
        const char* program;
        QString argument;
    } waiters[] = {
        {"ls", drive.mountPoint()},
        {"stat", drive.mountPoint() + QStringLiteral("/missing.txt")},
    };
    const QString log = drive.domainFolder() + QStringLiteral("/host.log");
    int expected = 0;
    for (const auto& waiter : waiters) {
        SCOPED_TRACE(waiter.program);
        QProcess waiting;
        waiting.start(QString::fromLatin1(waiter.program), {waiter.argument});
        ASSERT_TRUE(waiting.waitForStarted());
        // The listing has reached the service when the host connects.
        ASSERT_TRUE(silent.waitForNewConnection(30000));
        // Held open, unanswered, so the next wait is for a connection of its own.
        QTcpSocket* held = silent.nextPendingConnection();
        ASSERT_NE(held, nullptr);
        waiting.terminate();  // SIGTERM: the kernel interrupts the request
        ASSERT_TRUE(waiting.waitForFinished(30000));

        ++expected;
        int cancelled = 0;
        for (int attempt = 0; attempt < 200 && cancelled < expected; ++attempt) {
            QThread::msleep(50);
            cancelled = int(readFile(log).count("listing a folder failed: cancelled"));
        }
        EXPECT_EQ(cancelled, expected) << readFile(log).toStdString();
    }
}

TEST(HostErrors, ADomainWithoutItsDriveInTheConfigurationIsEACCES) {
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/file.txt"), "file\n");
    MountedDrive::Options options;
    options.inRuntimeConfig = false;
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();

    // The root itself is there; nothing in it can be reached.
    EXPECT_EQ(statError(mountPoint), 0);
    EXPECT_EQ(listError(mountPoint), EACCES);
    EXPECT_EQ(statError(mountPoint + QStringLiteral("/file.txt")), EACCES);
}
