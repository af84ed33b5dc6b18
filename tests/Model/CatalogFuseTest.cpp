// The shared catalog as the app and the drives' hosts use it together, the app being this
// process: the app keeps its lock on the file while it runs, removing a drive leaves a sound
// file, and a damaged file is set aside and made anew, the hosts following it.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/DaemonPaths.h"
#include "support/CatalogFiles.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using namespace std::chrono_literals;
using fixtures::catalogsSetAside;
using fixtures::localDrive;
using fixtures::mountPointOf;
using fixtures::writeFile;

const Provider alias{"alias", "Alias for an existing remote", {}};

// Starts the model as the app does: the main window reads the disk usage through the model's
// own connection when it first draws, and the start-up follows that frame.
void launch(AppModel& model) {
    model.diskUsage();
    runToCompletion(model.bootstrap());
}

QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// The names of the files the model's search finds for `query`.
QStringList found(const AppModel& model, const QString& query) {
    QStringList names;
    for (const AppModel::SearchHit& hit : model.search(query, 10)) {
        names.append(hit.item.name);
    }
    return names;
}

// Runs the event loop until `condition` holds; false after 20 seconds.
bool eventually(const std::function<bool()>& condition) {
    return fixtures::processEventsUntil(condition, 20);
}

// A drive over the service's folder, which holds "notes.txt".
class CatalogFuse : public fixtures::DomainTest {
protected:
    void listDrive() {
        writeFile(service_.localFolder() + QStringLiteral("/notes.txt"), "notes");
        writeRuntime({drive_});
    }

    // Launches the app and lists the drive through its mount, which catalogues the file.
    void launchAndList(AppModel& app) {
        launch(app);
        ASSERT_EQ(namesIn(mountPointOf("Local")), QStringList{"notes.txt"});
        ASSERT_TRUE(eventually([&] { return found(app, "notes") == QStringList{"notes.txt"}; }));
    }

    // A file made on the drive and listed through the mount reaches the app's search.
    void expectAFileMadeLaterFound(const AppModel& app) {
        writeFile(service_.localFolder() + QStringLiteral("/later.txt"), "later");
        EXPECT_TRUE(eventually([] {
            return namesIn(mountPointOf("Local")) == QStringList{"later.txt", "notes.txt"};
        }));
        EXPECT_TRUE(eventually([&] { return found(app, "later") == QStringList{"later.txt"}; }));
    }

    const RuntimeConfig::Drive drive_ = localDrive("Local");
};

TEST_F(CatalogFuse, TheAppKeepsItsLockAndSeesWhatAHostWritesAfterEveryHostStopped) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    listDrive();
    AppModel app;
    ASSERT_NO_FATAL_FAILURE(launchAndList(app));
    // The model's connection holds its shared lock, beside the host's.
    const QList<qint64> holders = fixtures::lockHolders(Catalog::defaultURL());
    EXPECT_TRUE(holders.contains(::getpid())) << holders.size();
    EXPECT_TRUE(holders.contains(fixtures::hostPid(drive_.domainIdentifier)));

    // Every host stops, as a rename or a removal makes them, and one starts again: the last
    // host to close did not take the log and its index away from under the app, so what the
    // new host writes reaches the app.
    runToCompletion(FileProviderManager::remove(driveDomain(drive_)));
    runToCompletion(FileProviderManager::add(driveDomain(drive_)));
    writeFile(service_.localFolder() + QStringLiteral("/fresh.txt"), "fresh");
    EXPECT_EQ(namesIn(mountPointOf("Local")), (QStringList{"fresh.txt", "notes.txt"}));
    EXPECT_TRUE(eventually([&] { return found(app, "fresh") == QStringList{"fresh.txt"}; }));
    EXPECT_TRUE(fixtures::lockHolders(Catalog::defaultURL()).contains(::getpid()));
}

TEST_F(CatalogFuse, ADriveAddedListedAndRemovedLeavesASoundCatalogForTheNextDrive) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir storage;
    const QString vault = storage.filePath(QStringLiteral("vault"));
    const QString later = storage.filePath(QStringLiteral("later"));
    ASSERT_TRUE(QDir().mkpath(vault) && QDir().mkpath(later));
    writeFile(vault + QStringLiteral("/notes.txt"), "notes");
    writeFile(later + QStringLiteral("/plans.txt"), "plans");
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    writeFile(DaemonPaths::rcloneConfigURL(), "");
    {
        AppModel installer;
        installer.daemon().setProbeSchedule(75, 200ms);
        runToCompletion(installer.daemon().install({}));
        ASSERT_EQ(installer.daemon().state().kind, DaemonController::State::Case::running);
    }
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
    // The next test in this process (and HOME) starts up before onboarding again.
    const auto onboarded =
        qScopeGuard([] { Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), false); });

    // Add a drive and list it; quit.
    {
        AppModel app;
        launch(app);
        runToCompletion(app.addAccount(alias, "Vault", {{"remote", vault}}));
        ASSERT_FALSE(app.lastError()) << app.lastError()->toStdString();
        ASSERT_EQ(namesIn(mountPointOf("Vault")), QStringList{"notes.txt"});
    }
    // Launch again, remove the drive; quit.
    {
        AppModel app;
        launch(app);
        ASSERT_EQ(app.drives().size(), 1);
        runToCompletion(app.removeAccount(app.drives().first()));
        EXPECT_TRUE(app.drives().isEmpty());
    }
    EXPECT_EQ(fixtures::integrityCheck(Catalog::defaultURL()), "ok");

    // The next launch has nothing to complain of, and a drive added then lists.
    fixtures::CategoryLog log("app.zephrilon.model");
    AppModel app;
    launch(app);
    runToCompletion(app.addAccount(alias, "Later", {{"remote", later}}));
    ASSERT_FALSE(app.lastError()) << app.lastError()->toStdString();
    EXPECT_EQ(namesIn(mountPointOf("Later")), QStringList{"plans.txt"});
    EXPECT_TRUE(eventually([&] { return found(app, "plans") == QStringList{"plans.txt"}; }));
    EXPECT_TRUE(log.lines().filter(QStringLiteral("catalog")).isEmpty())
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(fixtures::integrityCheck(Catalog::defaultURL()), "ok");
}

TEST_F(CatalogFuse, ACatalogThatOpensButIsDamagedIsSetAsideAtStartUpAndTheDriveLists) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // A catalog of some size, whole on disk, whose table of rows then loses its first page:
    // it opens and its schema reads, but no row does. Nothing runs yet.
    {
        Catalog catalog(Catalog::defaultURL());
        QList<RcloneEntry> entries;
        for (int index = 0; index < 2000; ++index) {
            const QString name = QStringLiteral("old %1.txt").arg(index);
            entries.append({name, name, index, {}, {}, false, {}, {}});
        }
        catalog.reconcile(drive_.domainIdentifier, QString(), entries);
    }
    fixtures::zeroRootPage(Catalog::defaultURL(), QStringLiteral("item"));
    ASSERT_NE(fixtures::integrityCheck(Catalog::defaultURL()), "ok");
    listDrive();

    AppModel app;
    launch(app);
    // Set aside by the start-up's check, or by the host that met it first.
    ASSERT_TRUE(eventually([] { return catalogsSetAside().size() == 1; }));
    EXPECT_TRUE(
        eventually([] { return namesIn(mountPointOf("Local")) == QStringList{"notes.txt"}; }));
    EXPECT_TRUE(eventually([&] { return found(app, "notes") == QStringList{"notes.txt"}; }));
    EXPECT_EQ(catalogsSetAside().size(), 1);
    EXPECT_EQ(fixtures::integrityCheck(Catalog::defaultURL()), "ok");
}

TEST_F(CatalogFuse, RunningHostsFollowACatalogSetAsideAtStartUp) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    listDrive();
    {
        AppModel app;
        ASSERT_NO_FATAL_FAILURE(launchAndList(app));
    }
    // The app has quit, the host serves on; the catalog's first bytes are overwritten.
    const qint64 host = fixtures::hostPid(drive_.domainIdentifier);
    ASSERT_GT(host, 0);
    fixtures::zeroBytes(Catalog::defaultURL(), 0, 100);

    AppModel app;
    launch(app);
    ASSERT_TRUE(eventually([] { return catalogsSetAside().size() == 1; }));
    // The same host writes into the new catalog.
    EXPECT_EQ(fixtures::hostPid(drive_.domainIdentifier), host);
    expectAFileMadeLaterFound(app);
}

TEST_F(CatalogFuse, ACatalogDamagedWhileInUseNeedsAttentionUntilItIsSetAsideThenListsAgain) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    listDrive();
    AppModel app;
    ASSERT_NO_FATAL_FAILURE(launchAndList(app));
    const Health before = app.health().value(drive_.domainIdentifier);
    ASSERT_NE(before.kind(), Health::Case::attention);

    // Another process holds the container while the app meets the damage: the file cannot be
    // set aside yet. Then the table of rows loses its first page.
    const int container = ::open(QFile::encodeName(QFileInfo(Catalog::defaultURL()).path()),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(container, 0);
    auto release = qScopeGuard([container] { ::close(container); });
    ASSERT_EQ(::flock(container, LOCK_EX), 0);
    fixtures::zeroRootPage(Catalog::defaultURL(), QStringLiteral("item"));

    fixtures::CategoryLog log("app.zephrilon.model");
    EXPECT_TRUE(found(app, "notes").isEmpty());
    EXPECT_TRUE(eventually([&] {
        return app.health().value(drive_.domainIdentifier).kind() == Health::Case::attention;
    }));
    runToCompletion(app.refreshHealth());
    EXPECT_EQ(app.health().value(drive_.domainIdentifier).kind(), Health::Case::attention);
    EXPECT_TRUE(catalogsSetAside().isEmpty());

    // Let go, the next refresh sets the file aside; the drive lists again, into a new catalog
    // the app searches.
    release.dismiss();
    ::close(container);
    runToCompletion(app.refreshHealth());
    EXPECT_EQ(app.health().value(drive_.domainIdentifier), before);
    EXPECT_EQ(catalogsSetAside().size(), 1);
    expectAFileMadeLaterFound(app);
    EXPECT_EQ(fixtures::integrityCheck(Catalog::defaultURL()), "ok");
    EXPECT_FALSE(log.lines().filter(QStringLiteral("damaged")).isEmpty());
}

}  // namespace
}  // namespace zephrilon
