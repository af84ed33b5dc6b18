// The life of a domain's host: where and how it mounts, removal, recovery after a kill, what it
// refuses, the modes of its files, and who may use the mount.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "support/AnotherUser.h"
#include "support/ChildProcess.h"
#include "support/FileMode.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/TestHome.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::fileMode;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

using namespace std::chrono_literals;

QString home() {
    return fixtures::TestHome::path();
}

bool isRunning(qint64 pid) {
    const auto status = ProcessTable::status(pid);
    return status && status->state != 'Z';
}

// Run as another user: asks the domain's host for its status; 0 when it answered.
int askHostAsChild(const QStringList& arguments) {
    const auto reply = runToCompletion(FileProviderHost::send(
        arguments.value(0), QJsonObject{{QStringLiteral("request"), QStringLiteral("status")}},
        5s));
    return reply ? 0 : 1;
}
ZEPHRILON_CHILD_ENTRY(askHost, askHostAsChild);

}  // namespace

TEST(HostLife, AddMountsTheDriveWithSafeOptionsAndPrivateFiles) {
    // Every file the host and the manager make must be private on its own, whatever the umask.
    const mode_t previousMask = ::umask(0);
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/notes.txt"), "some notes\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    ::umask(previousMask);

    const QString mountPoint = home() + QStringLiteral("/CloudStorage/Zephrilon-Local");
    EXPECT_EQ(drive.mountPoint(), mountPoint);
    const auto mount = FileProviderMount::find(mountPoint);
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(mount->type, QStringLiteral("fuse.zephrilon"));
    EXPECT_EQ(mount->source, QStringLiteral("zephrilon"));
    const QStringList options = mount->superOptions.split(',');
    EXPECT_TRUE(options.contains(QStringLiteral("default_permissions")))
        << mount->superOptions.toStdString();
    EXPECT_FALSE(options.contains(QStringLiteral("allow_other")))
        << mount->superOptions.toStdString();

    // The mount shows the user as owner, 0755 for folders and 0644 for files.
    QFile notes(mountPoint + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("some notes\n"));
    struct stat status {};
    ASSERT_EQ(
        ::stat(QFile::encodeName(mountPoint + QStringLiteral("/notes.txt")).constData(), &status),
        0);
    EXPECT_EQ(status.st_uid, ::getuid());
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(QFile::encodeName(mountPoint).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);

    // The drive's storage figures: those of the disk under the alias.
    struct statvfs shown {};
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint).constData(), &shown), 0);
    ASSERT_EQ(::statvfs(QFile::encodeName(service.localFolder()).constData(), &disk), 0);
    EXPECT_NEAR(double(shown.f_blocks) * shown.f_frsize, double(disk.f_blocks) * disk.f_frsize,
                double(disk.f_blocks) * disk.f_frsize / 100);
    EXPECT_GT(shown.f_bavail, 0u);

    // The manager's view of it.
    const auto domains = runToCompletion(FileProviderManager::domains());
    ASSERT_EQ(domains.size(), 1);
    EXPECT_EQ(domains.first().identifier, drive.domain().identifier);
    EXPECT_TRUE(domains.first().userEnabled);
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    EXPECT_EQ(runToCompletion(manager->userVisibleURL(FileProviderItemIdentifier::rootContainer)),
              mountPoint);

    // Private folders and files, made so from the start (the umask was 0).
    const QString folder = drive.domainFolder();
    EXPECT_EQ(fileMode(FileProviderRegistry::folder()), 0700);
    EXPECT_EQ(fileMode(FileProviderRegistry::registryPath()), 0600);
    EXPECT_EQ(fileMode(folder), 0700);
    EXPECT_EQ(fileMode(folder + QStringLiteral("/tmp")), 0700);
    EXPECT_EQ(fileMode(folder + QStringLiteral("/cache")), 0700);
    EXPECT_EQ(fileMode(folder + QStringLiteral("/host.log")), 0600);
    EXPECT_EQ(fileMode(QFileInfo(FileProviderRegistry::controlSocketPath(drive.domain().identifier))
                           .absolutePath()),
              0700);
    // The content and, a moment after it came, its record.
    QStringList cached;
    for (int attempt = 0; attempt < 200 && cached.size() < 2; ++attempt) {
        QThread::msleep(50);
        cached = QDir(folder + QStringLiteral("/cache")).entryList(QDir::Files);
    }
    ASSERT_EQ(cached.size(), 2) << cached.join(' ').toStdString();
    for (const QString& name : cached) {
        EXPECT_EQ(fileMode(folder + QStringLiteral("/cache/") + name), 0600) << name.toStdString();
    }
    // A fetch's temporary file goes once its bytes are cached.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/tmp")).isEmpty());
}

TEST(HostLife, RemoveUnmountsAndKeepsTheDomainsFilesUntilTheyAreDeleted) {
    RcloneService service;
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    const qint64 host = drive.hostPid();
    ASSERT_GT(host, 0);
    const auto status = ProcessTable::status(host);
    ASSERT_TRUE(status.has_value());
    // The host runs under a supervisor of its own that starts again at login.
    EXPECT_NE(status->session, ProcessTable::status(::getpid())->session);
    const QDir autostart(home() + QStringLiteral("/.config/autostart"));
    EXPECT_EQ(autostart.entryList({QStringLiteral("app.zephrilon.fileprovider.*")}).size(), 1);
    // Its definition names it by the host's name, not the domain's, and gives it its ten
    // seconds to stop.
    const QString hostName = FileProviderRegistry::hostName(drive.domain().identifier);
    ASSERT_EQ(hostName.size(), 32);
    const QString label = QStringLiteral("app.zephrilon.fileprovider.") + hostName;
    const QString definitionPath =
        FileProviderRegistry::hostsFolder() + '/' + label + QStringLiteral(".plist");
    const QByteArray definition = readFile(definitionPath);
    EXPECT_TRUE(definition.contains("<key>Label</key><string>" + label.toUtf8() + "</string>"))
        << definition.toStdString();
    EXPECT_TRUE(definition.contains("<key>ExitTimeOut</key><integer>10</integer>"))
        << definition.toStdString();

    drive.remove();

    EXPECT_FALSE(FileProviderMount::find(mountPoint).has_value());
    // What the host kept (unsent changes among it) stays until its files are deleted.
    EXPECT_TRUE(QFileInfo::exists(drive.domainFolder()));
    FileProviderManager::deleteFiles(drive.domain().identifier, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(drive.domainFolder()));
    EXPECT_FALSE(QFileInfo::exists(mountPoint));
    EXPECT_FALSE(
        QFileInfo::exists(FileProviderRegistry::controlSocketPath(drive.domain().identifier)));
    EXPECT_FALSE(FileProviderRegistry::find(drive.domain().identifier).has_value());
    EXPECT_FALSE(FileProviderManager::manager(drive.domain()).has_value());
    EXPECT_TRUE(runToCompletion(FileProviderManager::domains()).isEmpty());
    EXPECT_FALSE(isRunning(host));
    EXPECT_TRUE(ProcessTable::sessionMembers(status->session).isEmpty());
    EXPECT_TRUE(autostart.entryList({QStringLiteral("app.zephrilon.fileprovider.*")}).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(definitionPath));
}

TEST(HostLife, AKilledHostComesBackAndAddRecoversItsStaleMount) {
    // The supervisor's restart throttle, shortened: the test waits for the restart.
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/still-here.txt"), "yes\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    const auto readBack = [&] {
        QFile file(mountPoint + QStringLiteral("/still-here.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // A crashed host is started again by its supervisor, which detaches the dead mount first;
    // add waits for it.
    const qint64 first = drive.hostPid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_FALSE(drive.add().has_value());
    const qint64 second = drive.hostPid();
    EXPECT_NE(second, first);
    EXPECT_EQ(readBack(), QByteArray("yes\n"));

    // With its supervisor killed too, nothing restarts the host: the mount stays dead until
    // add starts a new one.
    const auto status = ProcessTable::status(second);
    ASSERT_TRUE(status.has_value());
    // Killed until none is left: the supervisor may start a host again between two kills.
    for (QList<qint64> members = ProcessTable::sessionMembers(status->session); !members.isEmpty();
         members = ProcessTable::sessionMembers(status->session)) {
        for (const qint64 pid : std::as_const(members)) {
            ::kill(pid_t(pid), SIGKILL);
        }
        QThread::msleep(20);
    }
    const int dead = statfsError(mountPoint);
    EXPECT_TRUE(dead == ENOTCONN || dead == ECONNABORTED) << dead;
    ASSERT_FALSE(drive.add().has_value());
    EXPECT_EQ(statfsError(mountPoint), 0);
    EXPECT_EQ(readBack(), QByteArray("yes\n"));
    EXPECT_NE(drive.hostPid(), second);
}

TEST(HostLife, AFolderWithContentIsNeverMountedOver) {
    RcloneService service;
    const QString mountPoint = home() + QStringLiteral("/CloudStorage/Zephrilon-Local");
    writeFile(mountPoint + QStringLiteral("/keep.txt"), "mine\n");
    MountedDrive drive(service);
    if (!FileProviderMount::isUsable()) {
        GTEST_SKIP() << "FUSE is not available here";
    }

    const auto error = drive.add();

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), FileProviderManagerError::fileErrorDomain);
    EXPECT_EQ(error->code(), FileProviderManagerError::fileExists);
    EXPECT_TRUE(error->description().contains(mountPoint)) << error->description().toStdString();
    EXPECT_FALSE(FileProviderMount::find(mountPoint).has_value());
    // The host said why in its log, and nothing runs it again.
    QFile log(drive.domainFolder() + QStringLiteral("/host.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("cannot serve the domain"));
    EXPECT_EQ(drive.hostPid(), 0);
    QFile kept(mountPoint + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("mine\n"));
    // A failed add leaves no domain behind.
    EXPECT_FALSE(FileProviderRegistry::find(drive.domain().identifier).has_value());
    QDir(mountPoint).removeRecursively();
}

// A host that cannot serve a drive keeps the drive's folder, read-only, so that nothing is saved
// where the drive never sees it; a drive whose first start fails is no drive, and the folder its
// host made goes with it.
TEST(HostLife, ANewDriveWhoseHostCannotStartLeavesNoFolder) {
    RcloneService service;
    MountedDrive drive(service);
    if (!FileProviderMount::isUsable()) {
        GTEST_SKIP() << "FUSE is not available here";
    }
    // A file where the host keeps its cache.
    writeFile(FileProviderRegistry::cacheDirectory(drive.domain().identifier), "in the way\n");

    const auto error = drive.add();

    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->description().contains(QStringLiteral("working folders")))
        << error->description().toStdString();
    EXPECT_FALSE(FileProviderRegistry::find(drive.domain().identifier).has_value());
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/CloudStorage/Zephrilon-Local")));
}

TEST(HostLife, DrivesOfOneNameGetFoldersOfTheirOwn) {
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/shared.txt"), "both\n");
    MountedDrive::Options options;
    options.displayName = QStringLiteral("Team/Docs");
    options.identifier = QStringLiteral("app.zephrilon.one");
    MountedDrive first(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(first);
    options.identifier = QStringLiteral("app.zephrilon.two");
    MountedDrive second(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(second);

    const QString base = home() + QStringLiteral("/CloudStorage/Zephrilon-Team-Docs");
    EXPECT_EQ(first.mountPoint(), base);
    EXPECT_EQ(second.mountPoint(), base + QStringLiteral(" 2"));
    for (const QString& mountPoint : {first.mountPoint(), second.mountPoint()}) {
        QFile file(mountPoint + QStringLiteral("/shared.txt"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << mountPoint.toStdString();
        EXPECT_EQ(file.readAll(), QByteArray("both\n"));
    }
}

TEST(HostLife, UserVisibleURLsNameWhereItemsShow) {
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/a/b/report.txt"), "report\n");
    writeFile(service.localFolder() + QStringLiteral("/a/c/unseen.txt"), "unseen\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    // The mount lists a/b; a/c is listed in the catalog only.
    ASSERT_EQ(listError(mountPoint + QStringLiteral("/a/b")), 0);
    ASSERT_EQ(listError(mountPoint + QStringLiteral("/a")), 0);
    Catalog catalog(Catalog::defaultURL());
    const auto report = catalog.item(drive.domain().identifier, QStringLiteral("a/b/report.txt"));
    const auto folder = catalog.item(drive.domain().identifier, QStringLiteral("a/c"));
    ASSERT_TRUE(report.has_value());
    ASSERT_TRUE(folder.has_value());
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());

    EXPECT_EQ(runToCompletion(manager->userVisibleURL(report->id)),
              mountPoint + QStringLiteral("/a/b/report.txt"));
    EXPECT_EQ(runToCompletion(manager->userVisibleURL(folder->id)),
              mountPoint + QStringLiteral("/a/c"));
    EXPECT_EQ(runToCompletion(manager->userVisibleURL(FileProviderItemIdentifier::trashContainer)),
              mountPoint + QStringLiteral("/.zephrilon-trash"));
    try {
        runToCompletion(manager->userVisibleURL(QStringLiteral("NO-SUCH-ITEM")));
        ADD_FAILURE() << "an unknown item has no URL";
    } catch (const FileProviderManagerError& error) {
        EXPECT_EQ(error.code(), int(FileProviderError::Code::noSuchItem));
    }
}

TEST(HostLife, OnlyTheUsersOwnProcessesGetIn) {
    if (!fixtures::canSwitchUser()) {
        GTEST_SKIP() << "switching to another user needs root and setpriv";
    }
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/private.txt"), "private\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    const QString socket = FileProviderRegistry::controlSocketPath(drive.domain().identifier);

    // Open every folder on the way for passing through (never for reading), and the socket
    // itself, so that only the mount and the host's own check stand in the other user's way.
    const QString cloudStorage = QFileInfo(mountPoint).absolutePath();
    QStringList passages{home(), cloudStorage};
    for (QString folder = QFileInfo(socket).absolutePath(); folder != home();
         folder = QFileInfo(folder).absolutePath()) {
        passages.append(folder);
    }
    for (const QString& folder : passages) {
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0) << folder.toStdString();
    }
    ASSERT_EQ(::chmod(QFile::encodeName(socket).constData(), 0777), 0);

    const CommandResult folderStat = runAsNobody(QStringLiteral("stat"), {cloudStorage});
    EXPECT_EQ(folderStat.exitCode, 0) << folderStat.errors.toStdString();
    const CommandResult mountStat =
        runAsNobody(QStringLiteral("stat"), {mountPoint + QStringLiteral("/private.txt")});
    EXPECT_NE(mountStat.exitCode, 0);
    EXPECT_TRUE(mountStat.errors.contains("Permission denied")) << mountStat.errors.toStdString();
    const CommandResult rootStat = runAsNobody(QStringLiteral("stat"), {mountPoint});
    EXPECT_TRUE(rootStat.errors.contains("Permission denied")) << rootStat.errors.toStdString();

    // The host answers its own user's processes and refuses others that reach its socket.
    auto ownAsk = fixtures::startChild(QStringLiteral("askHost"), {drive.domain().identifier});
    ASSERT_TRUE(ownAsk->waitForFinished(30000));
    EXPECT_EQ(ownAsk->exitCode(), 0);
    QProcess otherAsk;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZEPHRILON_TEST_CHILD"), QStringLiteral("askHost"));
    otherAsk.setProcessEnvironment(environment);
    otherAsk.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                    QStringLiteral("--clear-groups"), QStringLiteral("--"),
                    QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                    drive.domain().identifier});
    ASSERT_TRUE(otherAsk.waitForFinished(30000));
    EXPECT_EQ(otherAsk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(otherAsk.exitCode(), 1) << otherAsk.readAllStandardError().toStdString();
}
