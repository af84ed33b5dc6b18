// Hosts and services that end in the middle of writes: every file whose close succeeded
// reaches the drive or the drive's recovered content, never a folder the drive hides, the drive
// is mounted again, and an upload whose reply was lost is sent again without a copy beside it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <iterator>

#include "HostTesting.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "support/AnotherUser.h"
#include "support/ChildProcess.h"
#include "support/CountingProxy.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

constexpr int folders = 40;
constexpr int filesPerFolder = 10;

QString relativePath(int folder, int file) {
    return QStringLiteral("folder-%1/file-%2.txt").arg(folder, 2, 10, QChar('0')).arg(file);
}

QByteArray contentOf(const QString& path) {
    return (path + QStringLiteral(" holds this line\n")).toUtf8().repeated(200);
}

// The copy stops after these many files until it reads a line: the test kills the host then.
constexpr int pauses[] = {45, 205};

// Run in a process of its own: copies the files into the folder named first, one by one,
// making each folder as it comes to it, as `cp -r` does. A file whose open, write or close
// fails is tried again a moment later (its folder made again first), so the copy goes on
// through the host's restart. Prints each file's path once its close has returned 0, and
// "paused" at each pause.
int copyTree(const QStringList& arguments) {
    const QString target = arguments.value(0);
    QElapsedTimer trying;
    trying.start();
    int copied = 0;
    for (int folder = 0; folder < folders; ++folder) {
        for (int file = 0; file < filesPerFolder; ++file) {
            const QString path = relativePath(folder, file);
            const QString folderPath = target + '/' + path.section('/', 0, 0);
            for (;;) {
                ::mkdir(QFile::encodeName(folderPath).constData(), 0755);
                if (createError(target + '/' + path, contentOf(path)) == 0) {
                    std::printf("%s\n", qPrintable(path));
                    std::fflush(stdout);
                    break;
                }
                if (trying.elapsed() > 180000) {
                    return 1;  // a bound on a hang: the drive never came back
                }
                QThread::msleep(2);
            }
            if (std::find(std::begin(pauses), std::end(pauses), ++copied) != std::end(pauses)) {
                std::printf("paused\n");
                std::fflush(stdout);
                char line[8];
                if (std::fgets(line, sizeof line, stdin) == nullptr) {
                    return 1;
                }
            }
        }
    }
    return 0;
}
ZEPHRILON_CHILD_ENTRY(copyTree, copyTree);

}  // namespace

// The host is killed twice during the copy (a second kill finds what the first may have left
// in the bare folder). A user other than root cannot write into the bare folder at all (see
// AsAnotherUser below); root can, and what it put there is in the recovered content.
TEST(HostCrash, FilesClosedAroundAKilledHostAreOnTheDriveOrInRecoveredContent) {
    // The supervisor's restart throttle, shortened: the test waits for the restarts.
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    RcloneService service;
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();

    auto copy = fixtures::startChild(QStringLiteral("copyTree"), {mountPoint},
                                     QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(copy->waitForStarted());
    QStringList closed;
    int paused = 0;
    const auto readClosed = [&] {
        copy->waitForReadyRead(50);
        while (copy->canReadLine()) {
            const QString line = QString::fromUtf8(copy->readLine()).trimmed();
            if (line == QLatin1String("paused")) {
                ++paused;
            } else {
                closed.append(line);
            }
        }
    };
    // At each pause the host is killed, and the copy goes on at once.
    for (int kill = 1; kill <= int(std::size(pauses)); ++kill) {
        while (paused < kill && copy->state() == QProcess::Running) {
            readClosed();
        }
        ASSERT_EQ(copy->state(), QProcess::Running) << "the copy ended before the kill";
        const qint64 host = drive.hostPid();
        ASSERT_GT(host, 0);
        ASSERT_EQ(::kill(pid_t(host), SIGKILL), 0);
        copy->write("\n");
        // The supervisor starts it again.
        QElapsedTimer waited;
        waited.start();
        qint64 restarted = 0;
        while ((restarted == 0 || restarted == host) && waited.elapsed() < 60000) {
            readClosed();
            restarted = drive.hostPid();
        }
        ASSERT_NE(restarted, 0) << "the host did not come back";
        ASSERT_NE(restarted, host);
    }
    while (copy->state() == QProcess::Running) {
        readClosed();
    }
    readClosed();
    ASSERT_EQ(copy->exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(copy->exitCode(), 0) << "the copy gave up";
    ASSERT_EQ(closed.size(), folders * filesPerFolder);

    // The drive is mounted and served.
    const auto mount = FileProviderMount::find(mountPoint);
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->type, QStringLiteral("fuse.zephrilon"));
    EXPECT_EQ(statfsError(mountPoint), 0);
    EXPECT_EQ(listError(mountPoint), 0);

    const QDir recovered(FileProviderRegistry::stagingDirectory(drive.domain().identifier) +
                         QStringLiteral("/partial"));
    const QStringList recoveries = recovered.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int onDrive = 0;
    for (const QString& path : std::as_const(closed)) {
        const QByteArray expected = contentOf(path);
        if (readFile(service.localFolder() + '/' + path) == expected) {
            ++onDrive;
            continue;
        }
        bool kept = false;
        for (const QString& recovery : recoveries) {
            kept = kept || readFile(recovered.filePath(recovery + '/' + path)) == expected;
        }
        EXPECT_TRUE(kept) << path.toStdString() << " was closed but is neither on the drive nor in "
                          << "the recovered content";
    }
    // At least what was copied before the first kill.
    EXPECT_GE(onDrive, pauses[0]);
}

// The same as another user than root, for whom the bare folder is read-only indeed. The test
// above runs again in a process of that user.
TEST(HostCrash, AsAnotherUser) {
    fixtures::expectPassingAsNobody(
        QStringLiteral("HostCrash.FilesClosedAroundAKilledHostAreOnTheDriveOrInRecoveredContent"));
}

// The service carries out the move of an upload onto its name and ends before its reply (a relay
// drops the reply, and the service is killed): the close keeps the content for a retry. The
// upload sent again, by the same host for a new file and by the next host for an edit, finds
// its content on the drive and counts as done: one file, no conflicted copy beside it.
TEST(HostCrash, AnUploadWhoseReplyWasLostIsOneFileAfterItIsSentAgain) {
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/edited.bin"), "before the edit\n");
    fixtures::CountingProxy relay(service.port());
    MountedDrive::Options options;
    options.port = relay.port();
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString log = drive.domainFolder() + QStringLiteral("/host.log");
    ASSERT_EQ(readFile(drive.mountPoint() + QStringLiteral("/edited.bin")), "before the edit\n");

    const struct {
        const char* name;
        QString file;
        bool restartHost;
        const char* landed;  // what the log says when the content is found there
    } cases[] = {
        {"a new file, sent again by its host", QStringLiteral("new.bin"), false,
         "new.bin is on the drive already"},
        {"an edit, resumed by the next host", QStringLiteral("edited.bin"), true,
         "edited.bin holds the edit already"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const QByteArray bytes = countingBytes(0, 100000) + each.file.toUtf8();
        relay.cutReplyTo("POST /operations/movefile ");
        EXPECT_EQ(createError(drive.mountPoint() + '/' + each.file, bytes), 0);
        const qint64 host = drive.hostPid();
        if (each.restartHost) {
            ASSERT_EQ(::kill(pid_t(host), SIGKILL), 0);
        }
        service.kill();
        service.restart();
        if (each.restartHost) {
            ASSERT_FALSE(drive.add().has_value());
            ASSERT_NE(drive.hostPid(), host);
        }
        for (int attempt = 0; attempt < 600 && !readFile(log).contains(each.landed); ++attempt) {
            QThread::msleep(50);
        }
        EXPECT_TRUE(readFile(log).contains(each.landed)) << readFile(log).toStdString();
        EXPECT_TRUE(readFile(service.localFolder() + '/' + each.file) == bytes);
    }
    EXPECT_EQ(entriesBelow(service.localFolder()),
              QStringList({QStringLiteral("edited.bin"), QStringLiteral("new.bin")}));
}
