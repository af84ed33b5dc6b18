/*
 * Tests ChangePoller. They cover the interval chosen for each backend, last-check stamps that
 * persist across poller instances, and connectivity readings acted on once per change. With FUSE,
 * they also run against real domains: a poll stamps a registered domain, going offline disconnects
 * only the watched domains, coming online reconnects them and polls them in order, and a killed
 * host is started again. Each test builds a Poller, which keeps a raw pointer to its
 * TestPathMonitor while the ChangePoller owns it, so readings can be fed in directly. The local
 * eventually() pumps the event loop so that queued signals and async work run while the test
 * waits.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QSignalSpy>

#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon {
namespace {

using namespace std::chrono_literals;
using fixtures::localDrive;

// No network status backend runs on the test machines, and none could be switched off and on:
// the poller is given this stand-in, which reports the paths a test chooses.
class TestPathMonitor : public PathMonitor {
public:
    // Counts starts, so a test can check how often the poller asks for readings.
    void start() override { ++starts; }
    // Lets a test feed the poller a chosen connectivity reading.
    void report(bool satisfied) { emit pathUpdated(satisfied); }

    int starts = 0;
};

struct Poller {
    Poller() {
        auto made = std::make_unique<TestPathMonitor>();
        // The pointer is taken before ownership moves into the poller, and it stays valid only as
        // long as `poller` lives.
        monitor = made.get();
        poller = std::make_unique<ChangePoller>(std::move(made));
    }

    TestPathMonitor* monitor;
    std::unique_ptr<ChangePoller> poller;
};

// Processes events until the condition holds; false after 20 s.
bool eventually(const std::function<bool()>& condition) {
    return fixtures::eventually([&] {
        // Without this, queued signals and continuations would never run while the test is
        // waiting.
        QCoreApplication::processEvents();
        return condition();
    });
}

QStringList hostLog(const RuntimeConfig::Drive& drive) {
    // The host's log file in the domain's folder, one entry per line.
    return QString::fromUtf8(
               fixtures::readFile(FileProviderRegistry::domainFolder(drive.domainIdentifier) +
                                  QStringLiteral("/host.log")))
        .split('\n');
}

// Matching is case-sensitive: "S3" falls through to the 180 s default, as do "alias" and the empty
// name, while "s3" maps to 300 s.
TEST(ChangePoller, ThePauseBetweenSignalsFollowsTheBackend) {
    const struct {
        const char* backend;
        std::chrono::seconds pause;
    } cases[] = {
        {"s3", 300s},
        {"googlecloudstorage", 300s},
        {"google cloud storage", 300s},
        {"azureblob", 300s},
        {"b2", 300s},
        {"sftp", 60s},
        {"webdav", 60s},
        {"ftp", 60s},
        {"smb", 60s},
        {"drive", 120s},
        {"dropbox", 120s},
        {"onedrive", 120s},
        {"box", 120s},
        {"pcloud", 120s},
        {"mega", 120s},
        {"S3", 180s},
        {"alias", 180s},
        {"", 180s},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ChangePoller::interval(QString::fromLatin1(row.backend)), row.pause)
            << row.backend;
    }
}

using PollerTest = fixtures::ServiceTest;

TEST_F(PollerTest, ADriveWithoutADomainIsNeitherSignalledNorStamped) {
    // Plain ServiceTest, so no domain is registered for either drive.
    Poller test;
    fixtures::CategoryLog log("app.zephrilon.poller");
    runToCompletion(test.poller->poll(localDrive("Local")));
    test.poller->start({localDrive("Local"), localDrive("Other")});
    // One start of the monitor serves both drives.
    EXPECT_EQ(test.monitor->starts, 1);
    // The 100 ms give the poll loops time to act if they were going to.
    runToCompletion(sleepFor(100ms, CancellationToken()));
    EXPECT_TRUE(test.poller->lastPolled().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// A drive's last check outlives the run that made it: the next run shows it until it checks
// again, and a removed drive's goes with it.
TEST_F(PollerTest, TheLastCheckIsKeptForTheNextRunUntilTheDriveIsForgotten) {
    const RuntimeConfig::Drive local = localDrive("Local");
    const RuntimeConfig::Drive other = localDrive("Other");
    QDateTime checked;
    {
        Poller earlier;
        earlier.poller->noteChecked(local.domainIdentifier);
        checked = earlier.poller->lastPolled().value(local.domainIdentifier);
    }
    Poller next;
    QSignalSpy changed(next.poller.get(), &ChangePoller::lastPolledChanged);
    // One signal, although two drives are restored and only "Local" has a stored stamp.
    next.poller->restore({local, other});
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(next.poller->lastPolled().keys(), QStringList{local.domainIdentifier});
    // Kept to the second.
    EXPECT_LE(std::abs(next.poller->lastPolled().value(local.domainIdentifier).secsTo(checked)), 1);

    // A check of this run is not undone by a later restore.
    next.poller->noteChecked(other.domainIdentifier);
    const QDateTime now = next.poller->lastPolled().value(other.domainIdentifier);
    // A restore keeps this run's newer stamp for "Other" instead of overwriting it with the stored
    // one.
    next.poller->restore({local, other});
    EXPECT_EQ(next.poller->lastPolled().value(other.domainIdentifier), now);

    next.poller->forget(local.domainIdentifier);
    EXPECT_FALSE(next.poller->lastPolled().contains(local.domainIdentifier));
    // A fresh poller shows that forgetting "Local" also dropped its stored stamp, leaving only
    // "Other".
    Poller last;
    last.poller->restore({local, other});
    EXPECT_EQ(last.poller->lastPolled().keys(), QStringList{other.domainIdentifier});
}

TEST_F(PollerTest, TheFirstReadingAndEachChangeOfTheNetworkActOnce) {
    Poller test;
    test.poller->start({localDrive("Local")});
    test.poller->start({localDrive("Local")});
    // Each start starts the monitor again, so two starts count 2.
    EXPECT_EQ(test.monitor->starts, 2);
    // Before any reading arrives, the poller assumes it is online.
    EXPECT_TRUE(test.poller->isOnline());
    QSignalSpy changes(test.poller.get(), &ChangePoller::isOnlineChanged);
    fixtures::CategoryLog log("app.zephrilon.poller");

    // The first reading acts although it matches what the poller assumed.
    test.monitor->report(true);
    ASSERT_TRUE(eventually([&] { return !log.lines().isEmpty(); }));
    // The readings true, true, false, false, true, true yield three log lines but only two
    // isOnlineChanged signals, because the first reading matches the assumed state and repeated
    // readings are ignored.
    test.monitor->report(true);
    test.monitor->report(false);
    test.monitor->report(false);
    // The state flips as soon as the reading arrives, while the log line may arrive later, hence
    // the waits.
    EXPECT_FALSE(test.poller->isOnline());
    ASSERT_TRUE(eventually([&] { return log.lines().size() >= 2; }));
    test.monitor->report(true);
    test.monitor->report(true);
    EXPECT_TRUE(test.poller->isOnline());
    ASSERT_TRUE(eventually([&] { return log.lines().size() >= 3; }));
    // This pause would let any extra action surface before the counts are checked.
    runToCompletion(sleepFor(100ms, CancellationToken()));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("connectivity at start: online"),
                                        QStringLiteral("connectivity changed: offline"),
                                        QStringLiteral("connectivity changed: online")}));
}

using PollerFuse = fixtures::DomainTest;

TEST_F(PollerFuse, APollSignalsARegisteredDomainAndStampsIt) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    runToCompletion(FileProviderManager::add(driveDomain(local)));
    Poller test;
    const QDateTime before = QDateTime::currentDateTime();
    runToCompletion(test.poller->poll(local));
    ASSERT_TRUE(test.poller->lastPolled().contains(local.domainIdentifier));
    // The stamp is taken during the poll, so it is no earlier than `before`.
    EXPECT_GE(test.poller->lastPolled().value(local.domainIdentifier), before);
}

TEST_F(PollerFuse, OfflineDisconnectsTheWatchedDomainsAndOnlineReconnectsThenPollsEachInOrder) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive first = localDrive("First");
    const RuntimeConfig::Drive second = localDrive("Second");
    const RuntimeConfig::Drive unwatched = localDrive("Unwatched");
    writeRuntime({first, second, unwatched});
    for (const auto& drive : {first, second, unwatched}) {
        runToCompletion(FileProviderManager::add(driveDomain(drive)));
    }
    Poller test;
    // The watched set is the last one given: the first set's loops are cancelled.
    test.poller->start({unwatched, first});
    test.poller->start({first, second});
    EXPECT_EQ(test.poller->drives(), (QList<RuntimeConfig::Drive>{first, second}));
    // Three stamps are awaited: "Unwatched" is stamped too, and since it appears only in the first
    // set, that stamp comes from the first start.
    ASSERT_TRUE(eventually([&] { return test.poller->lastPolled().size() == 3; }));

    fixtures::CategoryLog log("app.zephrilon.poller");
    test.monitor->report(true);
    ASSERT_TRUE(eventually([&] { return !log.lines().isEmpty(); }));
    test.monitor->report(false);
    ASSERT_TRUE(eventually([&] { return log.lines().size() == 2; }));
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("connectivity at start: online"),
                                        QStringLiteral("connectivity changed: offline")}));
    // Only the two watched domains' hosts log a single disconnection each; the unwatched host logs
    // none.
    EXPECT_TRUE(hostLog(first).filter(QStringLiteral("No network connection")).size() == 1);
    EXPECT_TRUE(hostLog(second).filter(QStringLiteral("No network connection")).size() == 1);
    EXPECT_TRUE(hostLog(unwatched).filter(QStringLiteral("No network connection")).isEmpty());
    // While offline a poll does nothing.
    const ChangePoller::LastPolled offline = test.poller->lastPolled();
    runToCompletion(test.poller->poll(first));
    EXPECT_EQ(test.poller->lastPolled(), offline);

    QStringList stamped;
    // Records each watched drive's name once, in the order its stamp first changes after
    // reconnecting.
    QObject::connect(test.poller.get(), &ChangePoller::lastPolledChanged, [&] {
        for (const auto& drive : {first, second}) {
            if (test.poller->lastPolled().value(drive.domainIdentifier) !=
                    offline.value(drive.domainIdentifier) &&
                !stamped.contains(drive.displayName)) {
                stamped.append(drive.displayName);
            }
        }
    });
    test.monitor->report(true);
    ASSERT_TRUE(eventually([&] { return log.lines().size() == 3; }));
    EXPECT_EQ(log.lines().last(), QStringLiteral("connectivity changed: online"));
    // "First" is polled before "Second", following the order the drives were given to start().
    EXPECT_EQ(stamped, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));

    // Stopped loops end in their sleep without another signal.
    test.poller->stop();
    const ChangePoller::LastPolled stopped = test.poller->lastPolled();
    runToCompletion(sleepFor(200ms, CancellationToken()));
    // The 200 ms would reveal any loop that kept polling after stop().
    EXPECT_EQ(test.poller->lastPolled(), stopped);
}

TEST_F(PollerFuse, ADriveLeftDisconnectedByAnOfflineRunIsReconnectedByAnOnlineStart) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    qputenv("ZEPHRILON_LAUNCHAGENT_THROTTLE_MS", "300");
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    runToCompletion(FileProviderManager::add(driveDomain(local)));
    const QString mount = fixtures::mountPointOf(local.displayName);
    // The service's folder starts out empty, so the mount lists no files.
    ASSERT_EQ(QDir(mount).entryList(QDir::Files), QStringList());

    // The last run went offline and ended so; its host is started again by the supervisor and
    // keeps the disconnection it was left with.
    {
        // This poller is destroyed at the end of the block, ending its run while offline.
        Poller offline;
        offline.poller->start({local});
        offline.monitor->report(false);
        ASSERT_TRUE(eventually([&] {
            return !hostLog(local).filter(QStringLiteral("No network connection")).isEmpty();
        }));
    }
    // Only the host is killed, not its supervisor, which is expected to start a new host with a
    // different pid.
    const qint64 killed = fixtures::hostPid(local.domainIdentifier);
    ASSERT_NE(killed, 0);
    ::kill(pid_t(killed), SIGKILL);
    ASSERT_TRUE(eventually([&] {
        const qint64 pid = fixtures::hostPid(local.domainIdentifier);
        return pid != 0 && pid != killed;
    }));
    // Added while the host is disconnected, so it can only appear in the mount after a
    // reconnection.
    fixtures::writeFile(service_.localFolder() + QStringLiteral("/added-meanwhile.txt"), "new");

    // This run starts online.
    Poller online;
    online.poller->start({local});
    online.monitor->report(true);
    // The file only shows once this online start has reconnected the host left offline.
    EXPECT_TRUE(eventually([&] {
        return QDir(mount).entryList(QDir::Files) ==
               QStringList{QStringLiteral("added-meanwhile.txt")};
    }));
    EXPECT_EQ(fixtures::readFile(mount + QStringLiteral("/added-meanwhile.txt")), "new");
}

TEST_F(PollerFuse, AHostKilledWithItsSupervisorIsStartedAgainByAPollOrAHealthRefresh) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    fixtures::writeFile(service_.localFolder() + QStringLiteral("/still-here.txt"), "yes");
    runToCompletion(FileProviderManager::add(driveDomain(local)));
    const QString file =
        fixtures::mountPointOf(local.displayName) + QStringLiteral("/still-here.txt");
    // Reads through the mount, proving the host serves the file before it is killed.
    ASSERT_EQ(fixtures::readFile(file), "yes");
    Poller test;
    AppModel model;
    model.setDrives({local});
    // Each trigger runs after a fresh kill, so both the poll and the health refresh must restart
    // the host on their own.
    const std::function<void()> triggers[] = {
        [&] { runToCompletion(test.poller->poll(local)); },
        [&] { runToCompletion(model.refreshHealth()); },
    };
    for (const auto& trigger : triggers) {
        fixtures::killHostAndSupervisor(local.domainIdentifier);
        // With the host and its supervisor gone, reading through the dead mount yields nothing.
        ASSERT_TRUE(fixtures::readFile(file).isEmpty());
        fixtures::CategoryLog log("app.zephrilon.fileprovider");
        trigger();
        EXPECT_NE(fixtures::hostPid(local.domainIdentifier), 0);
        EXPECT_EQ(fixtures::readFile(file), "yes");
        // Exactly one restart per trigger.
        EXPECT_EQ(log.lines().filter(QStringLiteral("starting it again")).size(), 1)
            << log.lines().join('\n').toStdString();
    }
    // A host that runs is left alone.
    fixtures::CategoryLog log("app.zephrilon.fileprovider");
    // The host is running now, so a health refresh logs no restart.
    runToCompletion(model.refreshHealth());
    EXPECT_TRUE(log.lines().filter(QStringLiteral("starting it again")).isEmpty());
}

}  // namespace
}  // namespace zephrilon
