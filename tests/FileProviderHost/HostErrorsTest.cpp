// What a failing request answers with through the mount.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <functional>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/TestApplication.h"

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

// A name longer than local file systems take is refused as they refuse it, by every call that
// makes or looks up a name, and nothing reaches the drive; 255 bytes still go.
TEST(HostErrors, ANameOverTwoHundredFiftyFiveBytesIsENAMETOOLONG) {
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/short.txt"), "short\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    const auto path = [&](const QString& name) {
        return QFile::encodeName(mountPoint + '/' + name);
    };
    const struct {
        const char* call;
        std::function<int(const QString&)> run;
    } calls[] = {
        {"open(O_CREAT)",
         [&](const QString& name) {
             const int descriptor =
                 ::open(path(name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             const int error = errorOf(descriptor);
             if (descriptor >= 0) {
                 ::close(descriptor);
             }
             return error;
         }},
        {"mkdir",
         [&](const QString& name) { return errorOf(::mkdir(path(name).constData(), 0755)); }},
        {"rename",
         [&](const QString& name) {
             return errorOf(
                 ::rename(path(QStringLiteral("short.txt")).constData(), path(name).constData()));
         }},
    };
    // 256 bytes, in one-byte and in two-byte characters.
    for (const QString& name : {QString(256, u'n'), QString(128, QChar(0xe9))}) {
        for (const auto& call : calls) {
            EXPECT_EQ(call.run(name), ENAMETOOLONG) << call.call << " of " << name.size();
        }
        // A look-up is answered by the drive: a name it may hold, that it does not.
        EXPECT_EQ(statError(mountPoint + '/' + name), ENOENT) << name.size();
    }
    EXPECT_EQ(entriesBelow(service.localFolder()), QStringList{QStringLiteral("short.txt")});

    const QString file(255, u'f');
    const QString folder(255, u'd');
    const QString renamed(255, u'r');
    EXPECT_EQ(calls[0].run(file), 0);
    EXPECT_EQ(calls[1].run(folder), 0);
    EXPECT_EQ(calls[2].run(renamed), 0);
    EXPECT_EQ(statError(mountPoint + '/' + renamed), 0);
    // A file made and closed without a write is sent at its last release, after the close.
    EXPECT_TRUE(fixtures::processEventsUntil([&] {
        return entriesBelow(service.localFolder()) == QStringList({folder, file, renamed});
    })) << entriesBelow(service.localFolder()).join(u'\n').toStdString();
}

// A new name whose path on the drive passes what the system's file systems take (4095 bytes) is
// refused when it is made, by open, mkdir and rename alike, not once its content is sent; a file
// one folder up goes. The calls go through descriptors of the deep folders: the whole path below
// the mount point is longer than the kernel takes in one call.
TEST(HostErrors, ANewPathLongerThanTheSystemTakesIsENAMETOOLONGWhenItIsMade) {
    RcloneService service;
    // 16 folders of 250 bytes: a path of 4015 bytes.
    QStringList steps;
    for (int level = 0; level < 16; ++level) {
        steps.append(QString(250, QChar(u'a' + level)));
    }
    const QString deep = steps.join(u'/');
    const QString upper = steps.mid(0, 15).join(u'/');
    ASSERT_TRUE(QDir().mkpath(service.localFolder() + '/' + deep));
    writeFile(service.localFolder() + QStringLiteral("/short.txt"), "short\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const int root =
        ::open(QFile::encodeName(drive.mountPoint()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0) << errno;
    QList<int> folders{root};
    for (const QString& step : std::as_const(steps)) {
        const int next =
            ::openat(folders.last(), QFile::encodeName(step).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(next, 0) << errno;
        folders.append(next);
    }
    const auto create = [&](int folder, const QString& name) {
        const int descriptor = ::openat(folder, QFile::encodeName(name).constData(),
                                        O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (descriptor < 0) {
            return errno;
        }
        const int error = ::write(descriptor, "deep\n", 5) == 5 ? 0 : errno;
        return ::close(descriptor) == 0 ? error : errno;
    };
    // 4015 + 1 + 80 = 4096 bytes.
    const QByteArray tooLong(80, 'n');
    const int deepest = folders.last();
    EXPECT_EQ(create(deepest, QString::fromLatin1(tooLong)), ENAMETOOLONG);
    EXPECT_EQ(errorOf(::mkdirat(deepest, tooLong.constData(), 0755)), ENAMETOOLONG);
    EXPECT_EQ(errorOf(::renameat(root, "short.txt", deepest, tooLong.constData())), ENAMETOOLONG);
    EXPECT_EQ(create(folders[15], QStringLiteral("fits.txt")), 0)
        << readFile(drive.domainFolder() + QStringLiteral("/host.log")).toStdString();
    for (const int folder : std::as_const(folders)) {
        ::close(folder);
    }
    EXPECT_EQ(readFile(service.localFolder() + '/' + upper + QStringLiteral("/fits.txt")),
              "deep\n");
    EXPECT_EQ(readFile(service.localFolder() + QStringLiteral("/short.txt")), "short\n");
    EXPECT_TRUE(QDir(service.localFolder() + '/' + deep)
                    .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden)
                    .isEmpty());
}

// The drive refuses a name for good (a crypt drive over a local folder: its names grow past
// what the folder's file system takes): the close fails, the content is kept in the recovered
// content and never sent again, also by the next host, and the log says so once.
TEST(HostErrors, AnUploadTheDriveCanNeverTakeIsKeptInRecoveredContentAndNotRetried) {
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    RcloneService service;
    ASSERT_TRUE(QDir().mkpath(service.localFolder() + QStringLiteral("/crypt")));
    runToCompletion(RcloneClient(service.baseURL(), QString(), service.user(), service.password())
                        .createRemote(QStringLiteral("secret"), QStringLiteral("crypt"),
                                      {{QStringLiteral("remote"), QStringLiteral("local:crypt")},
                                       {QStringLiteral("password"), QStringLiteral("pw")}}));
    MountedDrive::Options options;
    options.remote = QStringLiteral("secret:");
    options.backend = QStringLiteral("crypt");
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString name = QString(200, u'c') + QStringLiteral(".txt");
    const QString log = drive.domainFolder() + QStringLiteral("/host.log");
    const auto refusals = [&] { return readFile(log).count("the drive cannot take"); };

    const int descriptor = ::open(QFile::encodeName(drive.mountPoint() + '/' + name).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0) << errno;
    ASSERT_EQ(::write(descriptor, "kept aside\n", 11), 11);
    EXPECT_EQ(errorOf(::close(descriptor)), EIO);

    const QDir recovered(FileProviderRegistry::stagingDirectory(drive.domain().identifier) +
                         QStringLiteral("/partial"));
    const QStringList kept = recovered.entryList(QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(recovered.filePath(kept.first())), "kept aside\n");
    EXPECT_EQ(statError(drive.mountPoint() + '/' + name), ENOENT);
    EXPECT_EQ(refusals(), 1) << readFile(log).toStdString();

    // A host started again has nothing to resume; a retry would come within a second and a half.
    const qint64 host = drive.hostPid();
    ASSERT_EQ(::kill(pid_t(host), SIGKILL), 0);
    ASSERT_FALSE(drive.add().has_value());
    ASSERT_NE(drive.hostPid(), host);
    QThread::msleep(1500);
    EXPECT_EQ(refusals(), 1) << readFile(log).toStdString();
    EXPECT_FALSE(readFile(log).contains("upload of")) << readFile(log).toStdString();
    EXPECT_EQ(recovered.entryList(QDir::Files), kept);
    EXPECT_EQ(entriesBelow(service.localFolder() + QStringLiteral("/crypt")), QStringList());
}
