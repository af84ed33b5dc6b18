/*
 * Tests how AppModel::refreshHealth turns registered domains, the background service's state and
 * per-domain state files into a Health for each drive, the extension flags, and a diagnostics
 * record in domains.json in the app group container. Each test sets the model's drives, optionally
 * registers domains or installs the service, then calls refreshHealth and reads health(). State
 * files are re-read on every refresh, so writing and then removing one shows a drive moving into a
 * case and back out of it. Tests needing FUSE skip without it; one test re-runs this binary in its
 * own mount namespace with /dev/fuse masked, setting an environment variable so the inner test,
 * which otherwise skips, runs there.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>

#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon {
namespace {

using fixtures::localDrive;

// Reads the record the last refresh wrote; unparseable JSON yields an empty object. Assumes the
// container URL is present.
QJsonObject diagnostics() {
    return QJsonDocument::fromJson(
               fixtures::readFile(*AppGroup::containerURL() + QStringLiteral("/domains.json")))
        .object();
}

// The health expected for a registered domain whenever the service is not running, whether it was
// never installed or installed and unreachable.
const Health stopped = Health::offline(QStringLiteral("Background service stopped"));

// Set in the process a test runs in a mount namespace without a usable /dev/fuse.
constexpr const char* fuseMasked = "ZEPHRILON_TEST_FUSE_MASKED";

// Refreshes that find no domain at all: nothing is mounted.
using HealthTest = fixtures::ServiceTest;

TEST_F(HealthTest, WithoutDrivesThereIsNothingToShow) {
    AppModel model;
    runToCompletion(model.refreshHealth());
    EXPECT_TRUE(model.health().isEmpty());
    EXPECT_FALSE(model.extensionOff());
    EXPECT_FALSE(model.extensionDisabled());
    EXPECT_FALSE(model.needsFinderRepair());

    // The record is written even with no drives: empty arrays and an error of "none".
    const QJsonObject record = diagnostics();
    EXPECT_EQ(record.value(QStringLiteral("seen")), QJsonArray());
    EXPECT_EQ(record.value(QStringLiteral("expected")), QJsonArray());
    EXPECT_EQ(record.value(QStringLiteral("addErrors")), QJsonArray());
    EXPECT_EQ(record.value(QStringLiteral("error")), QStringLiteral("none"));
    // The timestamp must be UTC to the second, in the form year-month-day, a T,
    // hours:minutes:seconds, then Z.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"))
                    .match(record.value(QStringLiteral("at")).toString())
                    .hasMatch())
        << record.value(QStringLiteral("at")).toString().toStdString();
}

TEST_F(HealthTest, DrivesWithoutAnyDomainAreNotShowingAndTheExtensionCountsAsOff) {
    // (Without FUSE they say so instead, below.)
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    AppModel model;
    const QList<RuntimeConfig::Drive> drives{localDrive("Work"), localDrive("Home")};
    model.setDrives(drives);
    QSignalSpy refreshed(&model, &AppModel::healthChanged);
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health(),
              (AppModel::HealthMap{{drives[0].domainIdentifier, Health::notRegistered()},
                                   {drives[1].domainIdentifier, Health::notRegistered()}}));
    // No domain is seen at all, so the extension counts as off rather than disabled.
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
    // Two refreshes, two signals: one per refreshHealth call.
    EXPECT_EQ(refreshed.count(), 2);
}

using HealthFuse = fixtures::DomainTest;

TEST_F(HealthFuse, ARegisteredDomainShowsTheServiceStateAndWhetherItCanMount) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    const RuntimeConfig::Drive other = localDrive("Other");
    writeRuntime({local, other});
    // Only the first drive gets a domain; the second stays unregistered for the whole test.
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
    // True here with one of the two drives lacking a domain.
    EXPECT_TRUE(model.needsFinderRepair());
    // Only the registered domain is listed, with its id, name and enabled flag.
    EXPECT_EQ(diagnostics().value(QStringLiteral("seen")),
              (QJsonArray{QJsonObject{{QStringLiteral("id"), local.domainIdentifier},
                                      {QStringLiteral("name"), QStringLiteral("Local")},
                                      {QStringLiteral("userEnabled"), true}}}));

    {
        // FUSE is gone (its helper no longer on the path): the layer lists the domain as not
        // enabled, whatever the service does.
        fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
        // PATH is replaced only inside this block, so later refreshes see the usual path again.
        runToCompletion(model.refreshHealth());
    }
    // Every drive says why, the one that could not be registered too.
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::attention(QStringLiteral("FUSE is not available on this computer")));
    EXPECT_EQ(model.health().value(other.domainIdentifier),
              Health::attention(QStringLiteral("FUSE is not available on this computer")));
    // Domains exist but are not enabled, so the extension reads disabled while off stays false.
    EXPECT_TRUE(model.extensionDisabled());
    EXPECT_FALSE(model.extensionOff());
    EXPECT_EQ(diagnostics()[QStringLiteral("seen")][0][QStringLiteral("userEnabled")], false);

    // The service installed and answering, with the drives' account: the registered drive is
    // ready.
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    fixtures::writeFile(DaemonPaths::rcloneConfigURL(), "[local]\ntype = local\n");
    // Installs the service for both drives using the config written just above; the test stops
    // unless it ends running.
    runToCompletion(model.daemon().install(model.drives()));
    ASSERT_EQ(model.daemon().state().kind, DaemonController::State::Case::running);
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier), Health::ready());
    EXPECT_FALSE(model.extensionDisabled());

    // The host serves the drive as disconnected because the drive cannot be reached, until it
    // answers again.
    const QString state = FileProviderRegistry::domainFolder(local.domainIdentifier) +
                          QStringLiteral("/connection.json");
    // The health text differs from the file's reason, so the model chooses its own wording for an
    // unreachable drive instead of copying the reason.
    fixtures::writeFile(state, R"({"reason":"The drive cannot be reached","temporary":true,)"
                               R"("unreachable":true})");
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::offline(QStringLiteral("Cannot reach the drive")));
    ASSERT_TRUE(QFile::remove(state));
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier), Health::ready());

    // The host finds the disk too full to keep what it reads, until the disk has room again.
    const QString cacheState =
        FileProviderRegistry::domainFolder(local.domainIdentifier) + QStringLiteral("/cache.json");
    // A full disk is reported as needing attention rather than as offline.
    fixtures::writeFile(cacheState, R"({"diskFull":true})");
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::attention(QStringLiteral("Disk too full to open files")));
    ASSERT_TRUE(QFile::remove(cacheState));
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier), Health::ready());
}

TEST_F(HealthFuse, RecoveredContentShowsWithItsFolderUntilItIsGone) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    runToCompletion(FileProviderManager::add(driveDomain(local)));
    AppModel model;
    model.setDrives({local});
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier), stopped);
    EXPECT_EQ(model.recoveredContentFolder(local.domainIdentifier), QString());

    // What a host killed mid-write left.
    const QString folder =
        FileProviderRegistry::stagingDirectory(local.domainIdentifier) + QStringLiteral("/partial");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A single file in the partial folder is enough to flag the drive and name the folder.
    fixtures::writeFile(folder + QStringLiteral("/0123abcd"), "half a save");
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::attention(QStringLiteral("Recovered content is waiting")));
    EXPECT_EQ(model.recoveredContentFolder(local.domainIdentifier), folder);

    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/0123abcd")));
    runToCompletion(model.refreshHealth());
    // The now-empty partial folder still exists, yet the drive is back to stopped: an empty folder
    // does not count as recovered content.
    EXPECT_EQ(model.health().value(local.domainIdentifier), stopped);
    EXPECT_EQ(model.recoveredContentFolder(local.domainIdentifier), QString());

    // What was found in the drive's folder while no host served it: folders of files.
    const QString found = folder + QStringLiteral("/Zephrilon-Local 2026-01-02 03.04.05");
    ASSERT_TRUE(QDir().mkpath(found + QStringLiteral("/copied")));
    fixtures::writeFile(found + QStringLiteral("/copied/file.txt"), "found");
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::attention(QStringLiteral("Recovered content is waiting")));
    // A nested folder of files also counts, and the reported folder is still the partial folder,
    // not the nested one.
    EXPECT_EQ(model.recoveredContentFolder(local.domainIdentifier), folder);
    ASSERT_TRUE(QDir(found).removeRecursively());
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier), stopped);
}

// What the test below checks in a process of its own, in a mount namespace where /dev/fuse is
// not the kernel's FUSE device.
TEST_F(HealthFuse, WithoutUsableFuseADriveSaysWhyAndLeavesNoFolder) {
    // Runs only when the outer test below has set the variable inside a masked namespace.
    if (qEnvironmentVariableIsEmpty(fuseMasked)) {
        GTEST_SKIP() << "run by WithoutFuseTheHealthSaysWhyAndNoEmptyFolderIsLeft";
    }
    ASSERT_FALSE(FileProviderMount::isUsable());
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    // Registering a domain fails outright when FUSE cannot be used.
    EXPECT_THROW(runToCompletion(FileProviderManager::add(driveDomain(local))),
                 FileProviderManagerError);
    AppModel model;
    model.setDrives({local});
    runToCompletion(model.refreshHealth());
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::attention(QStringLiteral("FUSE is not available on this computer")));
    EXPECT_TRUE(model.extensionDisabled());
    // Unlike the drives without domains earlier, an unregistered drive here does not ask for
    // repair when FUSE itself is unusable.
    EXPECT_FALSE(model.needsFinderRepair());
    EXPECT_FALSE(QFileInfo::exists(fixtures::mountPointOf(local.displayName)));
}

TEST_F(HealthFuse, WithoutFuseTheHealthSaysWhyAndNoEmptyFolderIsLeft) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // A mount namespace of the test's own (as root, or as root of a user namespace).
    const QStringList unshare =
        ::geteuid() == 0 ? QStringList{QStringLiteral("-m")} : QStringList{QStringLiteral("-rm")};
    // Tries to start a trivial program in a namespace first, so a machine that refuses namespaces
    // skips instead of failing each case.
    if (QProcess::execute(QStringLiteral("unshare"), unshare + QStringList{"true"}) != 0) {
        GTEST_SKIP() << "this machine allows no mount namespaces";
    }
    const struct {
        const char* what;
        const char* setUp;
    } cases[] = {
        // /dev without fuse: a tmpfs holding the devices a program needs.
        {"no /dev/fuse",
         "d=$(mktemp -d) && mount -t tmpfs none \"$d\" && "
         "for n in null zero full random urandom; do touch \"$d/$n\" && "
         "mount --bind \"/dev/$n\" \"$d/$n\" || exit 1; done && "
         "mkdir \"$d/shm\" && mount --bind /dev/shm \"$d/shm\" && "
         "mount --move \"$d\" /dev && rmdir \"$d\""},
        // What some containers do.
        {"/dev/null over /dev/fuse", "mount --bind /dev/null /dev/fuse"},
    };
    // In each case sh runs the setup and then execs "$0", which is this binary's path passed after
    // the script, filtered to the inner test.
    for (const auto& row : cases) {
        QProcess inner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(fuseMasked), QStringLiteral("1"));
        inner.setProcessEnvironment(environment);
        // Merged channels give one stream, used both for the pass check and for the failure
        // message.
        inner.setProcessChannelMode(QProcess::MergedChannels);
        inner.start(
            QStringLiteral("unshare"),
            unshare +
                QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                            QLatin1String(row.setUp) +
                                QStringLiteral(" && exec \"$0\" --gtest_filter=HealthFuse."
                                               "WithoutUsableFuseADriveSaysWhyAndLeavesNoFolder"),
                            QCoreApplication::applicationFilePath()});
        ASSERT_TRUE(inner.waitForFinished(120000)) << row.what;
        const QByteArray output = inner.readAll();
        EXPECT_EQ(inner.exitCode(), 0) << row.what << "\n" << output.toStdString();
        // A skipped inner test still exits 0, so the exit code alone would not prove the inner
        // test ran and passed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << row.what << "\n"
                                                            << output.toStdString();
    }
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
    // Five probes instead of the 75 other tests use, so an install that never sees the service
    // listening ends sooner.
    model.daemon().setProbeSchedule(5, std::chrono::milliseconds(200));
    {
        // The service's launcher finds no rclone on the path it is given: it never listens.
        fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
        runToCompletion(model.daemon().install(model.drives()));
    }
    ASSERT_EQ(model.daemon().state(), DaemonController::State::registeredButUnreachable(
                                          QStringLiteral("The background service did not start.")));
    runToCompletion(model.refreshHealth());
    // An unreachable install shows the same stopped health as a service never installed.
    EXPECT_EQ(model.health(), (AppModel::HealthMap{{local.domainIdentifier, stopped}}));
    // The drive's domain is registered, so no repair is asked for.
    EXPECT_FALSE(model.needsFinderRepair());
}

}  // namespace
}  // namespace zephrilon
