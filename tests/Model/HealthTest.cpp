#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>

#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon {
namespace {

using fixtures::localDrive;

QJsonObject diagnostics() {
    return QJsonDocument::fromJson(
               fixtures::readFile(*AppGroup::containerURL() + QStringLiteral("/domains.json")))
        .object();
}

const Health stopped = Health::offline(QStringLiteral("Background service stopped"));

// Refreshes that find no domain at all: nothing is mounted.
using HealthTest = fixtures::ServiceTest;

TEST_F(HealthTest, WithoutDrivesThereIsNothingToShow) {
    AppModel model;
    runToCompletion(model.refreshHealth());
    EXPECT_TRUE(model.health().isEmpty());
    EXPECT_FALSE(model.extensionOff());
    EXPECT_FALSE(model.extensionDisabled());
    EXPECT_FALSE(model.needsFinderRepair());

    const QJsonObject record = diagnostics();
    EXPECT_EQ(record.value(QStringLiteral("seen")), QJsonArray());
    EXPECT_EQ(record.value(QStringLiteral("expected")), QJsonArray());
    EXPECT_EQ(record.value(QStringLiteral("addErrors")), QJsonArray());
    EXPECT_EQ(record.value(QStringLiteral("error")), QStringLiteral("none"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"))
                    .match(record.value(QStringLiteral("at")).toString())
                    .hasMatch())
        << record.value(QStringLiteral("at")).toString().toStdString();
}

TEST_F(HealthTest, DrivesWithoutAnyDomainAreNotShowingAndTheExtensionCountsAsOff) {
    AppModel model;
    const QList<RuntimeConfig::Drive> drives{localDrive("Work"), localDrive("Home")};
    model.setDrives(drives);
    QSignalSpy refreshed(&model, &AppModel::healthChanged);
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health(),
              (AppModel::HealthMap{{drives[0].domainIdentifier, Health::notRegistered()},
                                   {drives[1].domainIdentifier, Health::notRegistered()}}));
    EXPECT_TRUE(model.extensionOff());
    EXPECT_FALSE(model.extensionDisabled());
    EXPECT_TRUE(model.needsFinderRepair());
    EXPECT_EQ(diagnostics().value(QStringLiteral("expected")),
              (QJsonArray{drives[0].domainIdentifier, drives[1].domainIdentifier}));

    // A drive that is gone loses its entry; every refresh is announced.
    model.setDrives({drives[1]});
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health(),
              (AppModel::HealthMap{{drives[1].domainIdentifier, Health::notRegistered()}}));
    EXPECT_EQ(refreshed.count(), 2);
}

using HealthFuse = fixtures::DomainTest;

TEST_F(HealthFuse, ARegisteredDomainShowsTheServiceStateAndWhetherItCanMount) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    const RuntimeConfig::Drive other = localDrive("Other");
    writeRuntime({local, other});
    runToCompletion(FileProviderManager::add(driveDomain(local)));

    AppModel model;
    model.setDrives({local, other});
    runToCompletion(model.refreshHealth());
    // The service was never installed in this run.
    EXPECT_EQ(model.health(),
              (AppModel::HealthMap{{local.domainIdentifier, stopped},
                                   {other.domainIdentifier, Health::notRegistered()}}));
    EXPECT_FALSE(model.extensionOff());
    EXPECT_FALSE(model.extensionDisabled());
    EXPECT_TRUE(model.needsFinderRepair());
    EXPECT_EQ(diagnostics().value(QStringLiteral("seen")),
              (QJsonArray{QJsonObject{{QStringLiteral("id"), local.domainIdentifier},
                                      {QStringLiteral("name"), QStringLiteral("Local")},
                                      {QStringLiteral("userEnabled"), true}}}));

    {
        // FUSE is gone (its helper no longer on the path): the layer lists the domain as not
        // enabled, whatever the service does.
        fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
        runToCompletion(model.refreshHealth());
    }
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::attention(QStringLiteral("FUSE is not available on this computer")));
    EXPECT_EQ(model.health().value(other.domainIdentifier), Health::notRegistered());
    EXPECT_TRUE(model.extensionDisabled());
    EXPECT_FALSE(model.extensionOff());
    EXPECT_EQ(diagnostics()[QStringLiteral("seen")][0][QStringLiteral("userEnabled")], false);

    // The service installed and answering: the registered drive is ready.
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    fixtures::writeFile(DaemonPaths::rcloneConfigURL(), "");
    runToCompletion(model.daemon().install(model.drives()));
    ASSERT_EQ(model.daemon().state().kind, DaemonController::State::Case::running);
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier), Health::ready());
    EXPECT_FALSE(model.extensionDisabled());
}

TEST_F(HealthFuse, AnInstallThatEndsUnreachableShowsTheServiceStopped) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    runToCompletion(FileProviderManager::add(driveDomain(local)));
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    fixtures::writeFile(DaemonPaths::rcloneConfigURL(), "");

    AppModel model;
    model.setDrives({local});
    model.daemon().setProbeSchedule(5, std::chrono::milliseconds(200));
    {
        // The service's launcher finds no rclone on the path it is given: it never listens.
        fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
        runToCompletion(model.daemon().install(model.drives()));
    }
    ASSERT_EQ(model.daemon().state(), DaemonController::State::registeredButUnreachable(
                                          QStringLiteral("The background service did not start.")));
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health(), (AppModel::HealthMap{{local.domainIdentifier, stopped}}));
    EXPECT_FALSE(model.needsFinderRepair());
}

}  // namespace
}  // namespace zephrilon
