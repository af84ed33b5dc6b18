// Keeping a mount current: changes made behind it reach it after one working-set signal, across
// host restarts and a catalog that was reset, and a host follows a service that moved.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstring>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

void signalWorkingSet(const MountedDrive& drive) {
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
}

// The host's own account of a signal: how many items it applied.
QJsonObject signalReply(const MountedDrive& drive) {
    return askHost(drive.domain().identifier,
                   {{QStringLiteral("request"), QStringLiteral("signal")},
                    {QStringLiteral("container"), FileProviderItemIdentifier::workingSet}});
}

// Reads the file now and again, so that its pages are in the kernel's cache and kept there.
QByteArray readTwice(const QString& path) {
    readFile(path);
    return readFile(path);
}

// Ends the host with SIGTERM (it unmounts and exits, so its supervisor ends too) and waits until
// its whole session is gone.
void stopHost(const MountedDrive& drive) {
    const qint64 pid = drive.hostPid();
    ASSERT_GT(pid, 0);
    const auto status = ProcessTable::status(pid);
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
    for (int attempt = 0; attempt < 400 && !ProcessTable::sessionMembers(status->session).isEmpty();
         ++attempt) {
        QThread::msleep(25);
    }
    ASSERT_TRUE(ProcessTable::sessionMembers(status->session).isEmpty());
}

}  // namespace

TEST(HostChanges, ChangesBehindTheMountShowAfterOneSignal) {
    RcloneService service;
    const QString remote = service.localFolder();
    writeFile(remote + QStringLiteral("/keep.txt"), "kept\n");
    writeFile(remote + QStringLiteral("/modify.txt"), "old bytes\n");
    writeFile(remote + QStringLiteral("/delete.txt"), "deleted\n");
    writeFile(remote + QStringLiteral("/rename-me.txt"), "renamed\n");
    writeFile(remote + QStringLiteral("/listed/inner-modify.txt"), "old inner\n");
    writeFile(remote + QStringLiteral("/listed/inner-delete.txt"), "deleted inner\n");
    writeFile(remote + QStringLiteral("/listed/inner-rename.txt"), "renamed inner\n");
    writeFile(remote + QStringLiteral("/old-folder/nested.txt"), "nested\n");
    // The default folder-cache time of a minute: nothing but the signal brings the changes.
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mount = drive.mountPoint();
    ASSERT_EQ(namesIn(mount), (QStringList{".zephrilon-trash", "delete.txt", "keep.txt", "listed",
                                           "modify.txt", "old-folder", "rename-me.txt"}));
    ASSERT_EQ(namesIn(mount + QStringLiteral("/listed")),
              (QStringList{"inner-delete.txt", "inner-modify.txt", "inner-rename.txt"}));
    ASSERT_EQ(readTwice(mount + QStringLiteral("/modify.txt")), QByteArray("old bytes\n"));
    ASSERT_EQ(readTwice(mount + QStringLiteral("/listed/inner-modify.txt")),
              QByteArray("old inner\n"));
    ASSERT_EQ(readFile(mount + QStringLiteral("/old-folder/nested.txt")), QByteArray("nested\n"));
    for (const char* name : {"delete.txt", "rename-me.txt", "listed/inner-delete.txt",
                             "listed/inner-rename.txt", "new.txt", "listed/new-inner.txt"}) {
        statError(mount + '/' + QLatin1String(name));  // names and misses the kernel may keep
    }

    writeFile(remote + QStringLiteral("/new.txt"), "new\n");
    writeFile(remote + QStringLiteral("/listed/new-inner.txt"), "new inner\n");
    writeFile(remote + QStringLiteral("/modify.txt"), "new bytes\n");  // the same size
    moveModificationTime(remote + QStringLiteral("/modify.txt"), 60);
    writeFile(remote + QStringLiteral("/listed/inner-modify.txt"), "new inner\n");
    moveModificationTime(remote + QStringLiteral("/listed/inner-modify.txt"), 60);
    QFile::remove(remote + QStringLiteral("/delete.txt"));
    QFile::remove(remote + QStringLiteral("/listed/inner-delete.txt"));
    QFile::rename(remote + QStringLiteral("/rename-me.txt"),
                  remote + QStringLiteral("/renamed.txt"));
    QFile::rename(remote + QStringLiteral("/listed/inner-rename.txt"),
                  remote + QStringLiteral("/listed/inner-renamed.txt"));
    QDir().rename(remote + QStringLiteral("/old-folder"), remote + QStringLiteral("/new-folder"));

    signalWorkingSet(drive);

    EXPECT_EQ(namesIn(mount), (QStringList{".zephrilon-trash", "keep.txt", "listed", "modify.txt",
                                           "new-folder", "new.txt", "renamed.txt"}));
    EXPECT_EQ(namesIn(mount + QStringLiteral("/listed")),
              (QStringList{"inner-modify.txt", "inner-renamed.txt", "new-inner.txt"}));
    for (const char* gone : {"delete.txt", "rename-me.txt", "old-folder", "old-folder/nested.txt",
                             "listed/inner-delete.txt", "listed/inner-rename.txt"}) {
        EXPECT_EQ(statError(mount + '/' + QLatin1String(gone)), ENOENT) << gone;
    }
    const QList<std::pair<const char*, QByteArray>> contents = {
        {"keep.txt", "kept\n"},
        {"new.txt", "new\n"},
        {"modify.txt", "new bytes\n"},
        {"renamed.txt", "renamed\n"},
        {"listed/new-inner.txt", "new inner\n"},
        {"listed/inner-modify.txt", "new inner\n"},
        {"listed/inner-renamed.txt", "renamed inner\n"},
        {"new-folder/nested.txt", "nested\n"},
    };
    for (const auto& [name, bytes] : contents) {
        const QString path = mount + '/' + QLatin1String(name);
        EXPECT_EQ(statError(path), 0) << name;
        EXPECT_EQ(QFileInfo(path).size(), bytes.size()) << name;
        EXPECT_EQ(runCommand(QStringLiteral("cat"), {path}).output, bytes) << name;
    }
}

// The kernel may keep a miss for a moment, never past the folder-cache time: with none, a name
// made on the drive shows at the next look, however often it was missed just before.
TEST(HostChanges, WithNoFolderCacheTimeANameMadeOnTheDriveShowsAtTheNextLook) {
    RcloneService service;
    const QString remote = service.localFolder();
    writeFile(remote + QStringLiteral("/folder/there.txt"), "there\n");
    MountedDrive::Options options;
    options.folderCacheSeconds = 0;
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString folder = drive.mountPoint() + QStringLiteral("/folder");
    ASSERT_EQ(namesIn(folder), QStringList{"there.txt"});
    for (const char* name : {"late.txt", "later"}) {
        const QString shown = folder + '/' + QLatin1String(name);
        ASSERT_EQ(statError(shown), ENOENT) << name;
        ASSERT_EQ(statError(shown), ENOENT) << name;
    }

    writeFile(remote + QStringLiteral("/folder/late.txt"), "late\n");
    ASSERT_TRUE(QDir().mkdir(remote + QStringLiteral("/folder/later")));

    EXPECT_EQ(readFile(folder + QStringLiteral("/late.txt")), QByteArray("late\n"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/later")).isDir());
}

TEST(HostChanges, FoldersListedAgainAsTheyWereKeepTheirNodesAndTheAnchor) {
    RcloneService service;
    const QString source = service.localFolder();
    writeFile(source + QStringLiteral("/d/a.txt"), "a\n");
    writeFile(source + QStringLiteral("/d/b.txt"), "b\n");
    writeFile(source + QStringLiteral("/d/e/f.txt"), "f\n");
    writeFile(source + QStringLiteral("/top.txt"), "top\n");
    // Every access lists its folder again.
    MountedDrive::Options options;
    options.folderCacheSeconds = 0;
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    // Each entry's inode number and size, by path.
    const auto walk = [&] {
        QMap<QString, std::pair<ino_t, off_t>> shown;
        for (const QString& entry : entriesBelow(mountPoint)) {
            struct stat attributes {};
            EXPECT_EQ(::stat(qPrintable(mountPoint + u'/' + entry), &attributes), 0)
                << entry.toStdString();
            shown.insert(entry, {attributes.st_ino, attributes.st_size});
        }
        return shown;
    };
    const auto first = walk();
    ASSERT_EQ(first.size(), 6);
    // The first change enumeration takes in what the first listings wrote.
    signalReply(drive);
    const QJsonObject before = signalReply(drive);
    ASSERT_TRUE(before.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(before.value(QStringLiteral("updated")).toInteger(), 0);

    // Listed again and again as they were: no row is written, so the anchor stays.
    EXPECT_EQ(walk(), first);
    EXPECT_EQ(walk(), first);
    const QJsonObject after = signalReply(drive);
    EXPECT_EQ(after.value(QStringLiteral("anchor")), before.value(QStringLiteral("anchor")));
    EXPECT_EQ(after.value(QStringLiteral("updated")).toInteger(), 0);

    // One file changed: it keeps its node and shows its new size; the rest stay as they were.
    writeFile(source + QStringLiteral("/d/b.txt"), "b, longer\n");
    auto expected = first;
    expected[QStringLiteral("d/b.txt")].second = 10;
    EXPECT_EQ(walk(), expected);
    const QJsonObject changed = signalReply(drive);
    EXPECT_GT(changed.value(QStringLiteral("anchor")).toString().toLongLong(),
              before.value(QStringLiteral("anchor")).toString().toLongLong());
}

TEST(HostChanges, ARestartedHostGoesOnFromItsAnchorAndAResetCatalogIsListedAfresh) {
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    RcloneService service;
    const QString remote = service.localFolder();
    writeFile(remote + QStringLiteral("/first.txt"), "first\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mount = drive.mountPoint();
    const QString identifier = drive.domain().identifier;
    ASSERT_EQ(namesIn(mount), (QStringList{".zephrilon-trash", "first.txt"}));
    // The drive had no rows when it was mounted: this one reports what its listing added.
    signalWorkingSet(drive);

    writeFile(remote + QStringLiteral("/one.txt"), "one\n");
    QJsonObject reply = signalReply(drive);
    ASSERT_TRUE(reply.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(reply.value(QStringLiteral("updated")).toInteger(), 1);
    const QString anchor = reply.value(QStringLiteral("anchor")).toString();

    // While the host is down, a change comes into the catalog (as a crawl of the app's would
    // bring it): the restarted host must report it although the drive's anchor is past it.
    stopHost(drive);
    writeFile(remote + QStringLiteral("/two.txt"), "two\n");
    {
        Catalog catalog(Catalog::defaultURL());
        const RcloneClient client(service.baseURL(), service.localRemote(), service.user(),
                                  service.password());
        catalog.reconcile(identifier, QString(), runToCompletion(client.list(QString())));
        ASSERT_GT(catalog.currentAnchor(identifier), anchor.toLongLong());
    }
    ASSERT_FALSE(drive.add().has_value());

    reply = signalReply(drive);
    ASSERT_TRUE(reply.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(reply.value(QStringLiteral("updated")).toInteger(), 1) << "two.txt, and only it";
    EXPECT_EQ(reply.value(QStringLiteral("deleted")).toInteger(), 0);
    reply = signalReply(drive);
    EXPECT_EQ(reply.value(QStringLiteral("updated")).toInteger(), 0) << "nothing again";
    EXPECT_EQ(namesIn(mount), (QStringList{".zephrilon-trash", "first.txt", "one.txt", "two.txt"}));

    // The drive's rows go, as the app's removal of a drive takes them: the anchor starts again
    // below the host's. Every folder is listed afresh, and later signals still bring changes.
    Catalog(Catalog::defaultURL()).removeDomain(identifier);
    QFile::remove(remote + QStringLiteral("/first.txt"));
    signalWorkingSet(drive);
    EXPECT_EQ(namesIn(mount), (QStringList{".zephrilon-trash", "one.txt", "two.txt"}));
    EXPECT_EQ(statError(mount + QStringLiteral("/first.txt")), ENOENT);

    writeFile(remote + QStringLiteral("/three.txt"), "three\n");
    QFile::remove(remote + QStringLiteral("/one.txt"));
    signalWorkingSet(drive);
    EXPECT_EQ(readFile(mount + QStringLiteral("/three.txt")), QByteArray("three\n"));
    EXPECT_EQ(statError(mount + QStringLiteral("/one.txt")), ENOENT);
    EXPECT_EQ(namesIn(mount), (QStringList{".zephrilon-trash", "three.txt", "two.txt"}));
}

// A file read through the mount and deleted on the drive while its host was down: the next host
// has never shown it, yet drops the content an earlier host cached for it once it hears of the
// deletion, and the catalog counts it as downloaded no more.
TEST(HostChanges, ContentCachedByAnEarlierHostGoesWhenItsFileWasDeletedMeanwhile) {
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    RcloneService service;
    const QString remote = service.localFolder();
    writeFile(remote + QStringLiteral("/gone.txt"), "deleted while the host was down\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString identifier = drive.domain().identifier;
    ASSERT_EQ(readFile(drive.mountPoint() + QStringLiteral("/gone.txt")),
              QByteArray("deleted while the host was down\n"));
    const QDir cache(FileProviderRegistry::cacheDirectory(identifier));
    ASSERT_FALSE(cache.entryList(QDir::Files).isEmpty());
    ASSERT_EQ(Catalog(Catalog::defaultURL()).materializedBytes().value(identifier), 32);

    stopHost(drive);
    ASSERT_TRUE(QFile::remove(remote + QStringLiteral("/gone.txt")));
    {
        // As the app's poller brings the deletion into the catalog.
        Catalog catalog(Catalog::defaultURL());
        const RcloneClient client(service.baseURL(), service.localRemote(), service.user(),
                                  service.password());
        catalog.reconcile(identifier, QString(), runToCompletion(client.list(QString())));
        EXPECT_FALSE(catalog.materializedBytes().contains(identifier));
    }
    ASSERT_FALSE(drive.add().has_value());
    signalWorkingSet(drive);
    EXPECT_EQ(cache.entryList(QDir::Files), QStringList());
}

TEST(HostChanges, WhileDisconnectedTheMountServesWhatItHoldsAndNeverTheService) {
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    RcloneService service;
    const QString remote = service.localFolder();
    writeFile(remote + QStringLiteral("/cached.txt"), "cached\n");
    writeFile(remote + QStringLiteral("/uncached.txt"), "uncached\n");
    writeFile(remote + QStringLiteral("/edited.txt"), "edit me\n");
    writeFile(remote + QStringLiteral("/listed/inner.txt"), "inner\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mount = drive.mountPoint();
    const QStringList root{".zephrilon-trash", "cached.txt", "edited.txt", "listed",
                           "uncached.txt"};
    ASSERT_EQ(namesIn(mount), root);
    ASSERT_EQ(namesIn(mount + QStringLiteral("/listed")), QStringList{"inner.txt"});
    ASSERT_EQ(readFile(mount + QStringLiteral("/cached.txt")), QByteArray("cached\n"));
    ASSERT_EQ(readFile(mount + QStringLiteral("/edited.txt")), QByteArray("edit me\n"));
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());

    runToCompletion(manager->disconnect(QStringLiteral("No network connection"),
                                        FileProviderManager::DisconnectionOption::temporary));
    // With the service gone too, anything that still asked it would fail with EIO.
    service.stop();

    const auto offline = [&] {
        EXPECT_EQ(namesIn(mount), root);
        EXPECT_EQ(namesIn(mount + QStringLiteral("/listed")), QStringList{"inner.txt"});
        EXPECT_EQ(readFile(mount + QStringLiteral("/cached.txt")), QByteArray("cached\n"));
        EXPECT_EQ(readError(mount + QStringLiteral("/uncached.txt")), ENETDOWN);
        EXPECT_EQ(readError(mount + QStringLiteral("/listed/inner.txt")), ENETDOWN);
        try {
            runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
            ADD_FAILURE() << "a disconnected domain enumerates no changes";
        } catch (const FileProviderManagerError& error) {
            EXPECT_EQ(error.code(), int(FileProviderError::Code::serverUnreachable));
        }
    };
    offline();
    EXPECT_TRUE(readFile(drive.domainFolder() + QStringLiteral("/host.log"))
                    .contains("refused while disconnected: No network connection"));
    // A save is kept on this computer, which its close reports as done, and the item keeps
    // it: no eviction.
    EXPECT_EQ(saveError(mount + QStringLiteral("/edited.txt"), "saved offline\n"), 0);
    EXPECT_EQ(readFile(mount + QStringLiteral("/edited.txt")), QByteArray("saved offline\n"));
    const auto row = Catalog(Catalog::defaultURL())
                         .item(drive.domain().identifier, QStringLiteral("edited.txt"));
    ASSERT_TRUE(row.has_value());
    try {
        runToCompletion(manager->evictItem(row->id));
        ADD_FAILURE() << "an item with unsent changes is not evicted";
    } catch (const FileProviderManagerError& error) {
        EXPECT_EQ(error.code(), int(FileProviderError::Code::unsyncedEdits));
    }

    // A host started again stays disconnected, and lists what the catalog holds.
    stopHost(drive);
    ASSERT_FALSE(drive.add().has_value());
    offline();

    service.restart();
    writeFile(remote + QStringLiteral("/while-away.txt"), "while away\n");
    runToCompletion(manager->reconnect());

    // The save made while away, kept across the restart, goes up.
    for (int attempt = 0;
         attempt < 400 && readFile(remote + QStringLiteral("/edited.txt")) != "saved offline\n";
         ++attempt) {
        QThread::msleep(25);
    }
    EXPECT_EQ(readFile(remote + QStringLiteral("/edited.txt")), QByteArray("saved offline\n"));
    EXPECT_EQ(readFile(mount + QStringLiteral("/edited.txt")), QByteArray("saved offline\n"));
    EXPECT_EQ(readFile(mount + QStringLiteral("/uncached.txt")), QByteArray("uncached\n"));
    EXPECT_EQ(readFile(mount + QStringLiteral("/listed/inner.txt")), QByteArray("inner\n"));
    EXPECT_EQ(readFile(mount + QStringLiteral("/while-away.txt")), QByteArray("while away\n"));
    signalWorkingSet(drive);
}

TEST(HostChanges, ACopyThatTheDriveIsDisconnectedDuringClosesAndArrivesAfterReconnecting) {
    RcloneService service;
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString target = drive.mountPoint() + QStringLiteral("/copied.bin");
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());

    // 400 MiB written in steps, as a copy does; the network goes halfway through.
    constexpr qint64 step = 4 << 20;
    constexpr qint64 total = 400 << 20;
    QCryptographicHash written(QCryptographicHash::Sha1);
    const int fd =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << strerror(errno);
    for (qint64 offset = 0; offset < total; offset += step) {
        if (offset == total / 2) {
            runToCompletion(
                manager->disconnect(QStringLiteral("No network connection"),
                                    FileProviderManager::DisconnectionOption::temporary));
        }
        const QByteArray bytes = countingBytes(offset, step);
        written.addData(bytes);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(step)), step) << strerror(errno);
    }
    EXPECT_EQ(errorOf(::fsync(fd)), 0);
    EXPECT_EQ(errorOf(::close(fd)), 0);
    EXPECT_FALSE(QFile::exists(service.localFolder() + QStringLiteral("/copied.bin")));

    runToCompletion(manager->reconnect());
    const QString arrived = service.localFolder() + QStringLiteral("/copied.bin");
    for (int attempt = 0; attempt < 2400 && QFileInfo(arrived).size() != total; ++attempt) {
        QThread::msleep(25);
    }
    QFile file(arrived);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QCryptographicHash received(QCryptographicHash::Sha1);
    received.addData(&file);
    EXPECT_EQ(received.result().toHex(), written.result().toHex());
}

TEST(HostChanges, ARunningHostFollowsTheServiceToItsNewPortAndToken) {
    auto first = std::make_unique<RcloneService>();
    writeFile(first->localFolder() + QStringLiteral("/before.txt"), "before\n");
    MountedDrive drive(*first);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mount = drive.mountPoint();
    ASSERT_EQ(readFile(mount + QStringLiteral("/before.txt")), QByteArray("before\n"));
    const qint64 host = drive.hostPid();

    // The service comes back on another port with another token (and, here, other files, so
    // that the test sees which one answers); the app rewrites "runtime.json".
    RcloneService second;
    ASSERT_NE(second.port(), first->port());
    writeFile(second.localFolder() + QStringLiteral("/after.txt"), "after\n");
    first.reset();
    RuntimeConfig config = *RuntimeConfig::read(*RuntimeConfig::defaultURL());
    config.endpoint = {second.port(), second.user(), second.password()};
    config.write(*RuntimeConfig::defaultURL());

    // The host sees the file change by itself (a signal would also look first).
    const QString log = drive.domainFolder() + QStringLiteral("/host.log");
    EXPECT_TRUE(waitUntil([&] { return readFile(log).contains("new extension instance"); }));
    signalWorkingSet(drive);

    EXPECT_EQ(namesIn(mount), (QStringList{".zephrilon-trash", "after.txt"}));
    EXPECT_EQ(readFile(mount + QStringLiteral("/after.txt")), QByteArray("after\n"));
    EXPECT_EQ(drive.hostPid(), host);
}

TEST(HostChanges, SignalsThatComeTogetherShareOneQueuedEnumeration) {
    RcloneService service;
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString log = drive.domainFolder() + QStringLiteral("/host.log");
    // A service that takes connections and never answers (a real socket: rclone cannot be made
    // to hang), so that the first enumeration waits while the others come in.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    RuntimeConfig config = *RuntimeConfig::read(*RuntimeConfig::defaultURL());
    config.endpoint.port = silent.serverPort();
    config.write(*RuntimeConfig::defaultURL());

    QList<std::shared_ptr<QLocalSocket>> requests;
    for (int i = 0; i < 5; ++i) {
        auto socket = std::make_shared<QLocalSocket>();
        socket->connectToServer(FileProviderRegistry::controlSocketPath(drive.domain().identifier));
        ASSERT_TRUE(socket->waitForConnected(5000));
        socket->write(R"({"request":"signal","container":")" +
                      FileProviderItemIdentifier::workingSet.toUtf8() + "\"}\n");
        ASSERT_TRUE(socket->waitForBytesWritten(5000));
        requests.append(socket);
        if (i == 0) {
            ASSERT_TRUE(silent.waitForNewConnection(30000));  // the first one is under way
        }
    }
    QThread::msleep(300);  // the others reach the host
    // The service goes: the enumeration under way fails, then the queued one, at once.
    silent.close();
    while (QTcpSocket* connection = silent.nextPendingConnection()) {
        connection->abort();
    }
    for (QTcpSocket* connection : silent.findChildren<QTcpSocket*>()) {
        connection->abort();
    }

    for (const auto& socket : requests) {
        while (!socket->canReadLine() && socket->waitForReadyRead(30000)) {
        }
        const QJsonObject reply = QJsonDocument::fromJson(socket->readLine()).object();
        EXPECT_FALSE(reply.value(QStringLiteral("ok")).toBool());
        EXPECT_EQ(reply.value(QStringLiteral("code")).toInt(),
                  int(FileProviderError::Code::serverUnreachable));
    }
    EXPECT_EQ(readFile(log).count("change enumeration failed"), 2) << readFile(log).toStdString();
}
