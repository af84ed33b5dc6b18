// The app's own files and folders that it cannot use, on a real start-up with the background
// service installed and a drive mounted by its host: the window and the tray name what is in
// the way, in one sentence, and no drive it keeps from working reads "Ready"; once it can be
// used again, they stop saying so.

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <functional>
#include <optional>

#include "../Model/ModelTesting.h"
#include "App/Canvas/TitleBarViewModel.h"
#include "App/Engine/DaemonController.h"
#include "App/Model/AppModel.h"
#include "App/Shell/MenuBarViewModel.h"
#include "App/Updates/UpdateService.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/DaemonPaths.h"
#include "support/Immutable.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::localDrive;
using fixtures::mountPointOf;
using fixtures::mountsAt;

QString container() {
    return Paths::join(Paths::dataHome(), QLatin1String(Paths::appGroupName));
}

// One of the app's files or folders made unusable: `path` is made immutable (root, as these
// tests run, passes every mode and owner; the flag stops it as a mode stops a user), `notice`
// is what the window and the tray then say, and `health` what the drive reads, none when it
// still works.
struct State {
    const char* name;
    std::function<QString()> path;
    std::function<QString()> notice;
    std::optional<Health> health;
};

const State states[] = {
    {"the app's folder (the container)", container,
     [] {
         return QStringLiteral(
             "Zephrilon cannot write to its folder "
             "~/.local/share/ZQ4TW8KR2M.zephrilon, so your drives cannot work.");
     },
     Health::attention(QStringLiteral("Cannot write Zephrilon's folder"))},
    {"the catalog", Catalog::defaultURL,
     [] {
         return QStringLiteral(
             "Zephrilon cannot open its file list "
             "~/.local/share/\u2026/catalog.sqlite, so your drives cannot show "
             "their files.");
     },
     Health::attention(QStringLiteral("Cannot open the file list"))},
    {"the folder the drives show in", Paths::cloudStorage,
     [] {
         return QStringLiteral(
             "Zephrilon cannot make your drives' folders in ~/CloudStorage, so "
             "they cannot be opened.");
     },
     Health::attention(QStringLiteral("Cannot make the drive's folder"))},
    {"the settings' folder", Paths::configFolder,
     [] { return QStringLiteral("Zephrilon cannot save its settings in ~/.config/zephrilon."); },
     std::nullopt},
};

// The app started as its entry starts it, with its window's title bar and its tray.
struct Launched {
    Launched() { runToCompletion(app.bootstrap()); }

    Health health(const RuntimeConfig::Drive& drive) const {
        return app.health().value(drive.domainIdentifier, Health::notRegistered());
    }
    // The drive's row in the tray.
    QString trayStatus() const {
        return tray.rows().value(0).toMap().value(QStringLiteral("status")).toString();
    }

    AppModel app;
    UpdateService updates;
    TitleBarViewModel window{app, updates};
    MenuBarViewModel tray{app};
};

using AppFilesFuse = fixtures::DomainTest;

TEST_F(AppFilesFuse, EachFileOrFolderOfTheAppsItCannotUseIsNamedAndItsDrivesNeedAttention) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // The service installed over the test's folder, as onboarding leaves it, with one drive.
    const RuntimeConfig::Drive drive = localDrive("Local");
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    fixtures::writeFile(DaemonPaths::rcloneConfigURL(),
                        QStringLiteral("[local]\ntype = alias\nremote = %1\n")
                            .arg(service_.localFolder())
                            .toUtf8());
    {
        AppModel installer;
        runToCompletion(installer.daemon().install({drive}));
        ASSERT_EQ(installer.daemon().state().kind, DaemonController::State::Case::running);
    }
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
    // The next test in this process (and HOME) starts up before onboarding again.
    const auto onboarded =
        qScopeGuard([] { Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), false); });

    // With nothing in the way the drive mounts and is ready, and nothing is said.
    {
        const Launched healthy;
        ASSERT_EQ(healthy.health(drive), Health::ready());
        ASSERT_EQ(mountsAt(mountPointOf("Local")), 1);
        EXPECT_EQ(healthy.window.drivesNotice(), QString());
        EXPECT_EQ(healthy.tray.notice(), QString());
        EXPECT_EQ(healthy.window.headline(),
                  QStringLiteral("1 connected \u00B7 everything healthy"));
    }

    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        // Each start finds the drive's host stopped and its folder gone, as after a restart of
        // the computer: the host opens the catalog anew and the folder must be made again.
        runToCompletion(FileProviderManager::removeAllDomains());
        ASSERT_FALSE(QDir(mountPointOf("Local")).exists());
        // (The catalog is there since the first start; the folders are made when missing.)
        ASSERT_TRUE(QFileInfo::exists(state.path()) || QDir().mkpath(state.path()));
        std::optional<fixtures::Immutable> immutable(std::in_place, state.path());
        if (!immutable->holds()) {
            GTEST_SKIP() << "chattr +i does not hold on " << state.path().toStdString()
                         << " (it needs root and a file system that keeps the flag)";
        }

        const Launched shown;
        EXPECT_EQ(shown.window.drivesNotice().toStdString(), state.notice().toStdString());
        EXPECT_EQ(shown.tray.notice().toStdString(), state.notice().toStdString());
        if (state.health) {
            EXPECT_EQ(shown.health(drive), *state.health);
            EXPECT_EQ(shown.trayStatus(), state.health->text());
            EXPECT_EQ(shown.window.headline(), QStringLiteral("1 drive need attention"));
        } else {
            // Settings that cannot be saved keep no drive from working: it still mounts, and
            // the headline no longer says that everything is healthy.
            EXPECT_EQ(shown.health(drive), Health::ready());
            EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
            EXPECT_EQ(
                shown.window.headline(),
                QStringLiteral("1 connected \u00B7 some of Zephrilon's files cannot be used"));
        }

        // Once it can be used again, the running app stops saying so, and the drive it kept
        // from mounting mounts and is ready with no restart.
        immutable.reset();
        EXPECT_TRUE(fixtures::processEventsUntil([&] {
            return shown.window.drivesNotice().isEmpty() && shown.tray.notice().isEmpty();
        })) << shown.window.drivesNotice().toStdString();
        EXPECT_TRUE(fixtures::processEventsUntil([&] {
            return mountsAt(mountPointOf("Local")) == 1 && shown.health(drive) == Health::ready();
        })) << shown.health(drive).text().toStdString();
    }
}

}  // namespace
}  // namespace zephrilon
