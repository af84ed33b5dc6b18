// The canvas over a model that runs for real: the installed rclone service, drives registered
// and mounted through FUSE, a leftover folder in a drive's way.

#include <gtest/gtest.h>
#include <QDir>
#include <QRegularExpression>

#include "../Accounts/InstalledService.h"
#include "../Model/ModelTesting.h"
#include "../Shell/ShellTesting.h"
#include "App/Design/Theme.h"
#include "App/Shell/CanvasViewModel.h"
#include "CanvasTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace zephrilon {
namespace {

using fixtures::localDrive;
using fixtures::mountPointOf;
using fixtures::QmlScene;

QString textOf(QmlScene& scene, const QString& parent, const char* name) {
    return scene.find(parent)->findChild<QQuickItem*>(name)->property("text").toString();
}

using Shell = fixtures::ShellOver;

using CanvasRclone = fixtures::InstalledServiceTest;

TEST_F(CanvasRclone, TwoDrivesOverTheRunningServiceReadNothingDownloaded) {
    model_.setDrives({localDrive("Local"), localDrive("Other")});
    Shell shell(model_);
    ASSERT_NE(fixtures::loadCanvas(shell.scene, shell.canvas, shell.menu), nullptr);
    shell.scene.screenshot("MainWindow-service-running");
    EXPECT_EQ(textOf(shell.scene, "tile-0", "footerText"), "Nothing downloaded");
    EXPECT_EQ(textOf(shell.scene, "tile-1", "footerText"), "Nothing downloaded");
    EXPECT_EQ(shell.scene.find("serviceLabel")->property("text").toString(), "Service running");
    EXPECT_EQ(shell.scene.find("serviceDot")->property("color").value<QColor>(), Theme::ok());
}

TEST(StripView, AnInstallThatCannotReachTheServiceShowsServiceStopped) {
    fixtures::ShellState state;
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    scene.expectWarning(QRegularExpression("install failed"));
    {
        // Without a home nothing can be written, so the service never answers.
        fixtures::ScopedVariable noHome("HOME", QByteArray());
        runToCompletion(state.model.daemon().install({}));
    }
    ASSERT_EQ(state.model.daemon().state().kind,
              DaemonController::State::Case::registeredButUnreachable);
    scene.grab();
    EXPECT_EQ(scene.find("serviceLabel")->property("text").toString(), "Service stopped");
    EXPECT_EQ(scene.find("serviceDot")->property("color").value<QColor>(), Theme::critical());
    scene.screenshot("StatusStrip-service-stopped");
}

using BannerFuse = fixtures::DomainTest;

TEST_F(BannerFuse, ClearingShowsTheOutcomeTakesTheBannerAwayAndMountsTheDrive) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    const RuntimeConfig::Drive other = localDrive("Other");
    ASSERT_TRUE(QDir().mkpath(mountPointOf("Local")));
    fixtures::writeFile(mountPointOf("Local") + QStringLiteral("/old.txt"), "old");
    writeRuntime({local, other});
    AppModel model;
    runToCompletion(model.bootstrap());
    ASSERT_EQ(model.blockedByStaleFolder(), QList<RuntimeConfig::Drive>{local});

    Shell shell(model);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    auto* banner = scene.find("staleFolderBanner");
    ASSERT_TRUE(banner->isVisible());
    EXPECT_FALSE(banner->findChild<QQuickItem*>("outcome")->isVisible());
    scene.screenshot("MainWindow-leftover-folder");

    // The outcome shows under the explanation while the drives are added again, the button
    // disabled; then the banner goes.
    QString shownOutcome;
    bool disabledMeanwhile = false;
    QObject::connect(&model, &AppModel::staleFolderOutcomeChanged, &scene.window(), [&] {
        scene.screenshot("MainWindow-leftover-folder-outcome");
        shownOutcome = banner->findChild<QQuickItem*>("outcome")->property("text").toString();
        disabledMeanwhile = !scene.find("clearButton")->isEnabled();
    });
    scene.click(scene.find("clearButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return !model.isBusy() && !banner->isVisible(); }));
    EXPECT_TRUE(shownOutcome.startsWith("Local: ")) << shownOutcome.toStdString();
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_FALSE(model.lastError().has_value());
    EXPECT_EQ(fixtures::mountsAt(mountPointOf("Local")), 1);
}

}  // namespace
}  // namespace zephrilon
