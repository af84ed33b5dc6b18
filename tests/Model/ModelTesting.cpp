/*
 * Fixture helpers and base tests for model tests that run real File Provider domains. The free
 * functions build a drive record over the service's "local:" alias, find a drive's mount folder,
 * ask a domain's host for its pid, and kill a host's whole session. DomainTest names the test
 * rclone service in "runtime.json" at SetUp. At TearDown it removes every domain, then reports and
 * kills any host session that outlived removal and detaches leftover mounts. InstalledDriveTest
 * adds a storage folder, a drive settings file and onboarding before launch() starts and
 * bootstraps a fresh AppModel.
 */
#include "ModelTesting.h"

#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include "App/Engine/CrawlService.h"
#include "App/Engine/DaemonController.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon::fixtures {

using namespace std::chrono_literals;

RuntimeConfig::Drive localDrive(const QString& name) {
    // Only the identifier is lower-cased: "Local" gives identifier "app.zephrilon.local", display
    // name "Local", remote "local:", backend "alias".
    return {QStringLiteral("app.zephrilon.") + name.toLower(), name, QStringLiteral("local:"),
            QStringLiteral("alias")};
}

QString mountPointOf(const QString& displayName) {
    // For "Local" this is the cloud storage folder followed by "/Zephrilon-Local".
    return Paths::cloudStorage() + QStringLiteral("/Zephrilon-") + displayName;
}

qint64 hostPid(const QString& domainIdentifier) {
    // Blocks for the host's reply to a status request, waiting at most 2 s.
    const auto status = runToCompletion(FileProviderHost::send(
        domainIdentifier, QJsonObject{{QStringLiteral("request"), QStringLiteral("status")}}, 2s));
    // No reply gives 0, and so does a reply without a "pid" key, since QJsonValue::toInteger
    // defaults to 0.
    return status ? status->value(QStringLiteral("pid")).toInteger() : 0;
}

void killHostAndSupervisor(const QString& domainIdentifier) {
    const auto status = ProcessTable::status(hostPid(domainIdentifier));
    ASSERT_TRUE(status.has_value());
    // The host must run in a session other than the test's own, or the kills below would end the
    // test process.
    ASSERT_NE(status->session, ::getsid(0));
    // The members are listed again each round, because SIGKILL only takes effect as each process
    // exits. The 20 ms pause keeps the loop from spinning while they go.
    while (!ProcessTable::sessionMembers(status->session).isEmpty()) {
        for (const qint64 pid : ProcessTable::sessionMembers(status->session)) {
            ::kill(pid_t(pid), SIGKILL);
        }
        QThread::msleep(20);
    }
}

bool DomainTest::canMount() {
    return FileProviderMount::isUsable();
}

void DomainTest::SetUp() {
    ServiceTest::SetUp();
    // An empty drive list still names the test service before any test body runs.
    writeRuntime({});
}

void DomainTest::TearDown() {
    // The hosts' sessions (each runs under a supervisor of its own), in case removing the
    // domains leaves one behind.
    QList<qint64> sessions;
    // The sessions are gathered before the domains are removed, since a host that is gone no
    // longer answers hostPid.
    for (const FileProviderRegistry::Entry& entry : FileProviderRegistry::read()) {
        const auto status = ProcessTable::status(hostPid(entry.domain.identifier));
        // The test's own session is skipped, and so is a domain whose host did not answer.
        if (status && status->session != ::getsid(0)) {
            sessions.append(status->session);
        }
    }
    // Wrapped so that a throw still lets the leftover processes and mounts below be cleaned up.
    EXPECT_NO_THROW(runToCompletion(FileProviderManager::removeAllDomains()));
    for (const qint64 session : sessions) {
        // Each member still present after removal fails the test and is killed, so it cannot run
        // on into the next test.
        for (const qint64 pid : ProcessTable::sessionMembers(session)) {
            ADD_FAILURE() << "a host's process outlived its domain: " << pid;
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    // Only folders that are still mounts are detached, lazily, so a busy mount does not block
    // teardown.
    for (const QFileInfo& folder :
         QDir(Paths::cloudStorage()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (FileProviderMount::find(folder.absoluteFilePath())) {
            runToCompletion(FileProviderMount::unmountLazily(folder.absoluteFilePath()));
        }
    }
    ServiceTest::TearDown();
}

void DomainTest::writeRuntime(const QList<RuntimeConfig::Drive>& drives) const {
    // Version 1, the service's port, user and password, and the drives, written to the default
    // runtime location.
    RuntimeConfig{1, {service_.port(), service_.user(), service_.password()}, drives}.write(
        *RuntimeConfig::defaultURL());
}

void InstalledDriveTest::SetUp() {
    DomainTest::SetUp();
    ASSERT_TRUE(storage_.isValid());
    writeFile(storage_.filePath(QStringLiteral("notes.txt")), "notes");
    // The support folder has to exist before the drive settings file can be written into it.
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    // The "local" remote aliases the storage folder, so "local:" resolves to the folder that holds
    // "notes.txt".
    writeFile(DaemonPaths::rcloneConfigURL(),
              QStringLiteral("[local]\ntype = alias\nremote = %1\n").arg(storage_.path()).toUtf8());
    writeRuntime({drive_});
    // With onboarding marked done, launch() goes straight to the normal start.
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
}

void InstalledDriveTest::TearDown() {
    // The model is destroyed before the domains it uses are removed.
    app_.reset();
    // The next test in this process (and HOME) starts up before onboarding again.
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), false);
    DomainTest::TearDown();
}

void InstalledDriveTest::launch() {
    // Resetting first means two AppModels never exist at once.
    app_.reset();
    app_ = std::make_unique<AppModel>();
    app_->daemon().setProbeSchedule(75, std::chrono::milliseconds(200));
    // A crawl pause of zero lets crawling proceed without waits.
    app_->crawler().setPause(std::chrono::milliseconds(0));
    // The main window reads the disk usage through the model's own connection when it first
    // draws, and the start-up follows that frame.
    app_->diskUsage();
    // Blocks until the start-up completes, so a test sees the service installed and the drive
    // mounted.
    runToCompletion(app_->bootstrap());
}

}  // namespace zephrilon::fixtures
