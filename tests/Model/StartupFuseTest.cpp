#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "support/ChildProcess.h"

namespace zephrilon {
namespace {

using fixtures::hostPid;
using fixtures::localDrive;
using fixtures::mountPointOf;
using fixtures::mountsAt;

const QString reRegistering = QStringLiteral("re-registering drives after the identifier change");

QStringList registeredIdentifiers() {
    QStringList identifiers;
    for (const FileProviderRegistry::Entry& entry : FileProviderRegistry::read()) {
        identifiers.append(entry.domain.identifier);
    }
    return identifiers;
}

bool identityStored() {
    return Defaults::stringValue(AppModel::identityKey) == AppModel::extensionIdentity;
}

// A start-up in a process of its own, whose arguments are the child's: exits with 1 when the
// stored identity made it remove the domains, else 0.
int startUp(const QStringList&) {
    fixtures::CategoryLog log("app.zephrilon.model");
    AppModel model;
    runToCompletion(model.bootstrap());
    return log.lines().contains(reRegistering) ? 1 : 0;
}
ZEPHRILON_CHILD_ENTRY(startUp, startUp);

int startUpInChild(const QStringList& arguments) {
    const auto child = fixtures::startChild(QStringLiteral("startUp"), arguments);
    EXPECT_TRUE(child->waitForFinished(120000));
    return child->exitStatus() == QProcess::NormalExit ? child->exitCode() : -1;
}

// A folder with something in it where the drive's folder must go.
void occupy(const QString& displayName) {
    ASSERT_TRUE(QDir().mkpath(mountPointOf(displayName)));
    fixtures::writeFile(mountPointOf(displayName) + QStringLiteral("/kept.txt"), "kept");
}

using StartupFuse = fixtures::DomainTest;

TEST_F(StartupFuse, AFirstLaunchRemovesEveryDomainAndStoresTheIdentityOnlyWhenAllAddsSucceed) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    const RuntimeConfig::Drive old = localDrive("Old");
    writeRuntime({old});
    runToCompletion(FileProviderManager::add(driveDomain(old)));
    ASSERT_EQ(mountsAt(mountPointOf("Old")), 1);

    writeRuntime({local});
    AppModel model;
    runToCompletion(model.bootstrap());
    EXPECT_EQ(registeredIdentifiers(), QStringList{local.domainIdentifier});
    EXPECT_EQ(mountsAt(mountPointOf("Old")), 0);
    EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
    EXPECT_TRUE(identityStored());
    EXPECT_TRUE(model.lastRegistrationErrors().isEmpty());
    EXPECT_TRUE(model.blockedByStaleFolder().isEmpty());

    // Again without a stored identity, and one drive cannot be added: the identity stays
    // unwritten, so the next start-up removes everything once more.
    Defaults::remove(AppModel::identityKey);
    const RuntimeConfig::Drive blocked = localDrive("Blocked");
    occupy("Blocked");
    writeRuntime({local, blocked});
    runToCompletion(model.bootstrap());
    EXPECT_FALSE(identityStored());
    EXPECT_EQ(registeredIdentifiers(), QStringList{local.domainIdentifier});
    EXPECT_EQ(model.blockedByStaleFolder(), QList<RuntimeConfig::Drive>{blocked});
    ASSERT_EQ(model.lastRegistrationErrors().size(), 1);
    EXPECT_TRUE(model.lastRegistrationErrors()[0].startsWith(
        QStringLiteral("Blocked: NSCocoaErrorDomain 516 \u2014 ")))
        << model.lastRegistrationErrors()[0].toStdString();
    EXPECT_EQ(fixtures::readFile(mountPointOf("Blocked") + QStringLiteral("/kept.txt")), "kept");
    EXPECT_EQ(model.health().value(blocked.domainIdentifier), Health::notRegistered());
}

TEST_F(StartupFuse, OnlyAFolderInTheWayBlocksADrive) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    AppModel model;
    {
        // The adds fail for another reason: this machine cannot mount.
        fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
        runToCompletion(model.bootstrap());
    }
    EXPECT_TRUE(model.blockedByStaleFolder().isEmpty());
    ASSERT_EQ(model.lastRegistrationErrors().size(), 1);
    EXPECT_TRUE(model.lastRegistrationErrors()[0].startsWith(
        QStringLiteral("Local: NSFileProviderErrorDomain -2001 \u2014 ")))
        << model.lastRegistrationErrors()[0].toStdString();
    EXPECT_FALSE(identityStored());
}

TEST_F(StartupFuse, ResettingDomainsRemovesThemOnceAndAStaleIdentityOnceMore) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    {
        AppModel model;
        runToCompletion(model.bootstrap());
    }
    ASSERT_TRUE(identityStored());
    const qint64 first = hostPid(local.domainIdentifier);
    ASSERT_GT(first, 0);

    // A current identity and no argument: the registered domain and its host are kept.
    EXPECT_EQ(startUpInChild({}), 0);
    EXPECT_EQ(hostPid(local.domainIdentifier), first);

    // "--reset-domains": removed (the host goes) and added again, but not for the identity.
    EXPECT_EQ(startUpInChild({QStringLiteral("--reset-domains")}), 0);
    const qint64 second = hostPid(local.domainIdentifier);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    // With a stale identity the identity's removal follows the argument's.
    Defaults::setValue(AppModel::identityKey, QStringLiteral("app.zephrilon.older"));
    EXPECT_EQ(startUpInChild({QStringLiteral("--reset-domains")}), 1);
    EXPECT_NE(hostPid(local.domainIdentifier), second);
    EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
    EXPECT_TRUE(identityStored());
}

TEST_F(StartupFuse, BeforeOnboardingNoServiceStartsButDomainsRegister) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    AppModel model;
    runToCompletion(model.bootstrap());

    EXPECT_EQ(LaunchAgent(DaemonController::plistName).status(),
              LaunchAgent::Status::notRegistered);
    EXPECT_EQ(model.daemon().state(), DaemonController::State::notRegistered());
    // The catalogue came from the service "runtime.json" names, featured backends first.
    ASSERT_FALSE(model.providers().isEmpty());
    EXPECT_EQ(model.providers().first().name, QStringLiteral("s3"));
    EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::offline(QStringLiteral("Background service stopped")));
    EXPECT_FALSE(model.isBusy());
}

}  // namespace
}  // namespace zephrilon
