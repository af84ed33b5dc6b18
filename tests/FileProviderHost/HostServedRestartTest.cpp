// A drive on a real server whose host is killed and started again by its supervisor: what
// another device changes on the server afterwards still reaches the mount at the next poll.

#include <gtest/gtest.h>
#include <signal.h>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/ServedFolder.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;
using fixtures::ServedFolder;

namespace {

// The names the mount shows, but for the drive's trash folder.
QString shownNames(const QString& mount) {
    QStringList names = namesIn(mount);
    names.removeAll(QStringLiteral(".zephrilon-trash"));
    return names.join(u' ');
}

// Kills the drive's host with SIGKILL and waits for its supervisor to start another.
void killHost(const MountedDrive& drive) {
    const qint64 host = drive.hostPid();
    ASSERT_GT(host, 0);
    ASSERT_EQ(::kill(pid_t(host), SIGKILL), 0);
    QElapsedTimer waited;
    waited.start();
    qint64 restarted = 0;
    // A bound on a hang: the supervisor restarts at once here.
    while ((restarted == 0 || restarted == host) && waited.elapsed() < 60000) {
        QThread::msleep(20);
        restarted = drive.hostPid();
    }
    ASSERT_NE(restarted, 0) << "the host did not come back";
    ASSERT_NE(restarted, host);
}

// What the app's poller does at each turn: signals the drive's working set.
void poll(const MountedDrive& drive) {
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
}

}  // namespace

// The other device's change, rename, delete and new file each show through the mount after one
// poll, the changed file reading its new bytes whole, on each kind of served drive.
TEST(HostServedRestart, ChangesOnTheServerAfterAKilledHostReachTheMount) {
    // The supervisor's restart throttle, shortened: the test waits for the restart.
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    for (const auto protocol : {ServedFolder::Protocol::webdav, ServedFolder::Protocol::sftp}) {
        QTemporaryDir storage;
        // No cache in the server: what the other device writes into its folder is served at once.
        ServedFolder server(protocol, storage.path(),
                            {QStringLiteral("--dir-cache-time"), QStringLiteral("0s")});
        SCOPED_TRACE(server.backend().toStdString());
        const QString folder = storage.path();
        writeFile(folder + QStringLiteral("/changed.bin"), countingBytes(0, 200 * 1024));
        writeFile(folder + QStringLiteral("/moved.txt"), "moved\n");
        writeFile(folder + QStringLiteral("/deleted.txt"), "deleted\n");
        RcloneService service;
        runToCompletion(
            RcloneClient(service.baseURL(), QString(), service.user(), service.password())
                .createRemote(QStringLiteral("far"), server.backend(), server.remoteParameters()));
        MountedDrive::Options options;
        options.remote = QStringLiteral("far:");
        options.backend = server.backend();
        MountedDrive drive(service, options);
        ZEPHRILON_MOUNT_OR_SKIP(drive);
        const QString mount = drive.mountPoint();
        // Read, so their content is cached, before and after the host's end.
        ASSERT_EQ(readFile(mount + QStringLiteral("/changed.bin")), countingBytes(0, 200 * 1024));
        ASSERT_EQ(readFile(mount + QStringLiteral("/moved.txt")), "moved\n");
        killHost(drive);
        ASSERT_EQ(readFile(mount + QStringLiteral("/changed.bin")), countingBytes(0, 200 * 1024));
        ASSERT_EQ(shownNames(mount), "changed.bin deleted.txt moved.txt");
        poll(drive);

        // The other device's changes, then the next poll.
        writeFile(folder + QStringLiteral("/changed.bin"), countingBytes(1000, 300 * 1024));
        ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/moved.txt"),
                                  folder + QStringLiteral("/renamed.txt")));
        ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/deleted.txt")));
        writeFile(folder + QStringLiteral("/new.txt"), "new\n");
        poll(drive);

        EXPECT_EQ(shownNames(mount), "changed.bin new.txt renamed.txt");
        EXPECT_TRUE(readFile(mount + QStringLiteral("/changed.bin")) ==
                    countingBytes(1000, 300 * 1024))
            << readFile(drive.domainFolder() + QStringLiteral("/host.log")).toStdString();
        EXPECT_EQ(readFile(mount + QStringLiteral("/renamed.txt")), "moved\n");
        EXPECT_EQ(readFile(mount + QStringLiteral("/new.txt")), "new\n");
    }
}
