/*
 * End-to-end tests that launch the real app binary with a drive over a local folder mounted
 * through FUSE, then inspect what keeps running. listDrive seeds the rclone config, the runtime
 * config and the onboarding flag before launch. launch deletes the diagnostics file and waits
 * until the app's refresh records the drive's domain as seen and enabled. servicePid and hostPid
 * ask the service and the drive host for their process ids, so tests can show both outlive the app
 * and a relaunch reuses them. TearDown kills leftover apps, removes all domains and unmounts
 * whatever is still mounted.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Engine/DaemonController.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Secrets/Secrets.h"
#include "support/CatalogFiles.h"
#include "support/MountedDrive.h"

using namespace zephrilon;
using fixtures::mountsAt;
using namespace std::chrono_literals;

namespace {

// Its remote "local:" names the [local] section that listDrive writes into the rclone config.
const RuntimeConfig::Drive drive{QStringLiteral("app.zephrilon.local"), QStringLiteral("Local"),
                                 QStringLiteral("local:"), QStringLiteral("alias")};

QString mountPoint() {
    return Paths::cloudStorage() + QStringLiteral("/Zephrilon-Local");
}

// A missing or unparsable file gives an empty object, so seesTheDrive returns false and the
// polling goes on.
QJsonObject diagnostics() {
    return QJsonDocument::fromJson(
               fixtures::readFile(*AppGroup::containerURL() + QStringLiteral("/domains.json")))
        .object();
}

// The record of a refresh that saw the drive's domain, enabled.
bool seesTheDrive(const QJsonObject& record) {
    // One entry must match id, name and userEnabled together; an entry for the right domain that
    // is disabled does not count.
    for (const QJsonValue& seen : record.value(QStringLiteral("seen")).toArray()) {
        if (seen[QStringLiteral("id")] == drive.domainIdentifier &&
            seen[QStringLiteral("name")] == drive.displayName &&
            seen[QStringLiteral("userEnabled")] == true) {
            return true;
        }
    }
    return false;
}

class AppProcessFuse : public fixtures::ServiceTest {
protected:
    // Apps still running here belong to failed tests, so they are killed. Domains and the mount
    // are cleared even after a pass, because they outlive the app.
    void TearDown() override {
        for (const auto& app : apps_) {
            if (app->state() != QProcess::NotRunning) {
                app->kill();
                app->waitForFinished();
            }
        }
        EXPECT_NO_THROW(runToCompletion(FileProviderManager::removeAllDomains()));
        if (mountsAt(mountPoint()) > 0) {
            runToCompletion(FileProviderMount::unmountLazily(mountPoint()));
        }
        ServiceTest::TearDown();
    }

    // Starts the app and waits until its start-up has refreshed health with the drive's
    // domain seen.
    QProcess& launch() {
        // Deleting the file first makes the wait see this launch's refresh, not a record left by
        // an earlier launch.
        QFile::remove(*AppGroup::containerURL() + QStringLiteral("/domains.json"));
        // The unique_ptr keeps the returned reference valid as apps_ grows.
        auto& app = apps_.emplace_back(std::make_unique<QProcess>());
        app->setProcessChannelMode(QProcess::ForwardedChannels);
        app->start(QCoreApplication::applicationDirPath() + QStringLiteral("/zephrilon"), {});
        EXPECT_TRUE(app->waitForStarted());
        EXPECT_TRUE(fixtures::eventually([] { return seesTheDrive(diagnostics()); }, 60))
            << QJsonDocument(diagnostics()).toJson().toStdString();
        return *app;
    }

    // SIGTERM asks for an orderly quit, which must end normally with code 0 within two minutes.
    static void quit(QProcess& app) {
        ::kill(pid_t(app.processId()), SIGTERM);
        ASSERT_TRUE(app.waitForFinished(120000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }

    static qint64 servicePid(const RuntimeConfig::Endpoint& endpoint) {
        const RcloneClient client(endpoint.baseURL(), QString(), endpoint.user, endpoint.token);
        const QByteArray reply = runToCompletion(client.post(QStringLiteral("core/pid"), {}));
        // A missing pid field reads as 0.
        return QJsonDocument::fromJson(reply).object().value(QStringLiteral("pid")).toInteger();
    }

    static qint64 hostPid() {
        // A status request with a two-second limit. No reply gives 0, which the callers' EXPECT_GT
        // then catches.
        const auto status = runToCompletion(FileProviderHost::send(
            drive.domainIdentifier,
            QJsonObject{{QStringLiteral("request"), QStringLiteral("status")}}, 2s));
        return status ? status->value(QStringLiteral("pid")).toInteger() : 0;
    }

    // The drive over a folder holding "hello.txt", listed as an earlier run left the list, with
    // onboarding complete; the install keeps the list and picks a port.
    void listDrive() {
        // The file the mount must show with the content "hello".
        fixtures::writeFile(folder_.path() + QStringLiteral("/hello.txt"), "hello");
        ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
        fixtures::writeFile(
            DaemonPaths::rcloneConfigURL(),
            QStringLiteral("[local]\ntype = alias\nremote = %1\n").arg(folder_.path()).toUtf8());
        // The endpoint token "old" must not survive: the first test expects the written token to
        // equal the stored service secret.
        RuntimeConfig{1, {1, QStringLiteral("zephrilon"), QStringLiteral("old")}, {drive}}.write(
            *RuntimeConfig::defaultURL());
        // Marks onboarding complete before launch.
        Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
    }

    QTemporaryDir folder_;
    // Each launch adds one; TearDown goes through all of them.
    std::vector<std::unique_ptr<QProcess>> apps_;
};

}  // namespace

TEST_F(AppProcessFuse, StartsTheServiceAndMountsTheDriveWhichOutliveTheApp) {
    if (!FileProviderMount::isUsable()) {
        GTEST_SKIP() << "this machine has no /dev/fuse or fusermount3";
    }
    ASSERT_NO_FATAL_FAILURE(listDrive());

    QProcess& first = launch();
    const auto config = RuntimeConfig::read(*RuntimeConfig::defaultURL());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->drives, QList<RuntimeConfig::Drive>{drive});
    EXPECT_EQ(config->endpoint.token, Secrets::read(Secrets::Key::serviceToken));
    // Kept so the same service can be recognised after the quit and the relaunch.
    const qint64 service = servicePid(config->endpoint);
    EXPECT_GT(service, 0);
    const qint64 host = hostPid();
    EXPECT_GT(host, 0);
    const auto mount = FileProviderMount::find(mountPoint());
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->type, QStringLiteral("fuse.zephrilon"));
    EXPECT_EQ(fixtures::readFile(mountPoint() + QStringLiteral("/hello.txt")), "hello");
    // The drive's domain must be the only one expected.
    EXPECT_EQ(diagnostics().value(QStringLiteral("expected")).toArray(),
              QJsonArray{drive.domainIdentifier});

    quit(first);
    // Quitting cleaned nothing up: what runs on is the service under its supervisor (with the
    // launcher that keeps its log bounded beside it) and the drive's host under its own.
    const QStringList left = fixtures::processesOfThisHome();
    EXPECT_FALSE(left.isEmpty());
    for (const QString& program : left) {
        const QString name = QFileInfo(program).fileName();
        EXPECT_TRUE(name == QStringLiteral("zephrilon-launchagent") ||
                    name == QStringLiteral("rclone") ||
                    name == QStringLiteral("zephrilon-service") ||
                    name == QStringLiteral("zephrilon-fileprovider"))
            << program.toStdString();
    }
    // The same pid shows the service was neither stopped nor restarted by the quit.
    EXPECT_EQ(servicePid(config->endpoint), service);
    // Exactly one mount: quitting neither removed it nor left a duplicate.
    EXPECT_EQ(mountsAt(mountPoint()), 1);

    // A second launch finds everything running and keeps it.
    QProcess& second = launch();
    const auto again = RuntimeConfig::read(*RuntimeConfig::defaultURL());
    ASSERT_TRUE(again);
    // The relaunch keeps the endpoint rather than writing a new port or token.
    EXPECT_EQ(again->endpoint, config->endpoint);
    EXPECT_EQ(servicePid(again->endpoint), service);
    // The same host pid shows the relaunch reused the running drive host.
    EXPECT_EQ(hostPid(), host);
    EXPECT_EQ(mountsAt(mountPoint()), 1);
    quit(second);
}

TEST_F(AppProcessFuse, TheRunningAppHoldsItsLockOnTheCatalogBesideTheHost) {
    if (!FileProviderMount::isUsable()) {
        GTEST_SKIP() << "this machine has no /dev/fuse or fusermount3";
    }
    ASSERT_NO_FATAL_FAILURE(listDrive());
    QProcess& app = launch();
    EXPECT_EQ(fixtures::readFile(mountPoint() + QStringLiteral("/hello.txt")), "hello");
    // SQLite keeps a shared lock on the file for each process with a connection open on it: the
    // last process to close believes it is the only user, and removes the log and its index.
    const QString catalog = Catalog::defaultURL();
    // Wait for an open connection first, then for the lock, since the lock can only follow the
    // connection.
    ASSERT_TRUE(
        fixtures::eventually([&] { return fixtures::holdsOpen(app.processId(), catalog); }, 20))
        << "the app has no connection to the catalog";
    EXPECT_TRUE(fixtures::eventually(
        [&] { return fixtures::lockHolders(catalog).contains(app.processId()); }, 20))
        << "the app holds no lock on the catalog";
    // The host also holds a lock, so while both run neither is the only user of the catalog.
    EXPECT_TRUE(fixtures::lockHolders(catalog).contains(hostPid()));
    quit(app);
}
