// The canvas over a model that runs for real: the installed rclone service, drives registered
// and mounted through FUSE, a copy between them, a leftover folder in a drive's way.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "../Accounts/InstalledService.h"
#include "../Model/ModelTesting.h"
#include "../Shell/ShellTesting.h"
#include "App/Design/Theme.h"
#include "App/Engine/DriveClient.h"
#include "App/Shell/CanvasViewModel.h"
#include "CanvasTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace zephrilon {
namespace {

using fixtures::localDrive;
using fixtures::mountPointOf;
using fixtures::QmlScene;

// Reads the `text` property of the item named `name` found under the scene item named `parent`,
// for example the footer of "tile-0". Both lookups are dereferenced directly, so the caller names
// items the loaded canvas holds.
QString textOf(QmlScene& scene, const QString& parent, const char* name) {
    return scene.find(parent)->findChild<QQuickItem*>(name)->property("text").toString();
}

// The inspector's row of the drive's `index`-th largest download, or null when it has none.
QQuickItem* downloadRow(QmlScene& scene, int index) {
    // Builds the object name from the index, so index 1 looks for "download1". The search starts
    // at the scene's root and covers every descendant that is a QQuickItem.
    return qobject_cast<QQuickItem*>(QmlScene::search(
        scene.root(), QStringLiteral("download%1").arg(index), &QQuickItem::staticMetaObject));
}

using Shell = fixtures::ShellOver;

using CanvasRclone = fixtures::InstalledServiceTest;

// The fixture provides the running service, and no file is catalogued or downloaded, so both tiles
// read the empty footer.
TEST_F(CanvasRclone, TwoDrivesOverTheRunningServiceReadNothingDownloaded) {
    // The drives are set before the shell is built, so the canvas starts with two tiles, "tile-0"
    // and "tile-1", in this order.
    model_.setDrives({localDrive("Local"), localDrive("Other")});
    Shell shell(model_);
    ASSERT_NE(fixtures::loadCanvas(shell.scene, shell.canvas, shell.menu), nullptr);
    shell.scene.screenshot("MainWindow-service-running");
    EXPECT_EQ(textOf(shell.scene, "tile-0", "footerText"), "Nothing downloaded");
    EXPECT_EQ(textOf(shell.scene, "tile-1", "footerText"), "Nothing downloaded");
    EXPECT_EQ(shell.scene.find("serviceLabel")->property("text").toString(), "Service running");
    // The dot's colour is compared with the theme's value, not with a literal, so a theme change
    // does not break the test.
    EXPECT_EQ(shell.scene.find("serviceDot")->property("color").value<QColor>(), Theme::ok());
}

// Two folder drives, "One" holding a sparse "large.bin" of `size` bytes, over a service that
// sends `rate` a second, so that a transfer spans several progress readings.
class CanvasFuse : public fixtures::InstalledServiceTest {
protected:
    // This is a void helper, so its ASSERTs only return from it. Each caller wraps it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void addTwoDrivesHolding(qint64 size, const char* rate) {
        ASSERT_TRUE(QDir().mkpath(one_) && QDir().mkpath(two_));
        QFile large(one_ + "/large.bin");
        // resize after a WriteOnly open extends the emptied file to `size` bytes without writing
        // any of them.
        ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(size));
        large.close();
        ASSERT_NO_FATAL_FAILURE(fixtures::addFolderDrives(model_, {{"One", one_}, {"Two", two_}}));
        // Both drives must exist before the rate is set, since the limit applies to the transfers
        // between them.
        ASSERT_EQ(model_.drives().size(), 2);
        // Posts the limit to the service's "core/bwlimit" and waits for the reply. For example,
        // 10'000'000 bytes at "2M" take roughly five seconds to cross.
        runToCompletion(serviceClient(QString())->post("core/bwlimit", {{"rate", rate}}));
    }

    // The temporary folder goes when the fixture does. It is declared before `one_` and `two_`, so
    // it already exists when their paths are taken from it.
    QTemporaryDir storage_;
    const QString one_ = storage_.filePath("one");
    const QString two_ = storage_.filePath("two");
};

TEST_F(CanvasFuse, ALargeCopyBetweenTheDrivesShowsItsProgressThenTheNotice) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    constexpr qint64 size = 10'000'000;
    ASSERT_NO_FATAL_FAILURE(addTwoDrivesHolding(size, "2M"));
    // The drives come back in the order they were added, so `from` is "One" and `to` is "Two".
    const RuntimeConfig::Drive from = model_.drives().at(0);
    const RuntimeConfig::Drive to = model_.drives().at(1);

    Shell shell(model_);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    // The row, spinner and arc are looked up once, before the transfer, and read again at every
    // recorded change.
    QQuickItem* row = scene.find("crossCloud");
    QQuickItem* spinner = scene.find("spinner");
    QObject* arc = scene.find<QObject>("progressArc");
    ASSERT_TRUE(row && spinner && arc);
    EXPECT_FALSE(row->isVisible());

    // The row as the strip shows it at each change of the transfer or of its progress: its
    // text, whole or cut, and the spinner while the size is not known, then the arc's share of
    // the circle.
    struct Shown {
        QString text;
        bool cut = false;
        bool spinning = false;
        // -1 stands for "no arc read", used while the spinner shows instead.
        double fraction = -1;
    };
    QList<Shown> shown;
    // Ensures only the first mid-transfer frame is saved as a screenshot.
    bool captured = false;
    const auto record = [&] {
        // Changes that arrive while the row is hidden are not recorded, so `shown` holds only what
        // the strip actually displayed.
        if (!row->isVisible()) {
            return;
        }
        const bool spinning = spinner->isVisible();
        // Turns the arc's angle into a share of the circle: a sweep of 180 reads as 0.5.
        const double fraction = spinning ? -1 : arc->property("sweepAngle").toDouble() / 360;
        auto* text = row->findChild<QQuickItem*>("crossCloudText");
        shown.append({text->property("text").toString(), text->property("truncated").toBool(),
                      spinning, fraction});
        if (!captured && fraction > 0 && fraction < 1) {
            captured = true;
            scene.screenshot("MainWindow-copy-between-drives");
        }
    };
    // Both signals run the same lambda, so a change of transfer and a change of progress each add
    // a step. The window is the connection's context, so the lambda is dropped with it.
    QObject::connect(&model_, &AppModel::crossCloudChanged, &scene.window(), record);
    QObject::connect(&model_, &AppModel::crossCloudProgressChanged, &scene.window(), record);

    // The CatalogItem names the file as a search hit would. The copy itself reads the real 10 MB
    // file. runToCompletion returns only after the transfer ends, and the signals fire and are
    // recorded meanwhile.
    const TransferOutcome outcome = runToCompletion(model_.transferBetweenDrives(
        fixtures::catalogFile(from, "large.bin"), from, to, QString(), false));
    // On failure, the model's notice, or an empty string, is printed with the assertion.
    ASSERT_EQ(outcome.result, TransferOutcome::Result::succeeded)
        << outcome.notice.value_or("").toStdString();
    EXPECT_EQ(QFileInfo(two_ + "/large.bin").size(), size);

    ASSERT_FALSE(shown.isEmpty());
    // The first step the row shows is the spinner, because the transfer's size is not yet known.
    EXPECT_TRUE(shown.first().spinning);
    QList<double> fractions;
    // Every step must carry the same whole text. The non-spinning fractions must never fall and
    // must stay at or below 1, so 0.2, 0.5, 0.5 passes but 0.5 then 0.3 fails.
    for (const Shown& step : std::as_const(shown)) {
        EXPECT_EQ(step.text, "Copying large.bin to Two");
        EXPECT_FALSE(step.cut);
        if (!step.spinning) {
            EXPECT_GE(step.fraction, fractions.isEmpty() ? 0 : fractions.last());
            EXPECT_LE(step.fraction, 1);
            fractions.append(step.fraction);
        }
    }
    // The fraction moves: at least two different shares between none and all were drawn.
    QList<double> between;
    // Repeated values count once, so one share drawn many times does not satisfy the check below.
    for (const double fraction : std::as_const(fractions)) {
        if (fraction > 0 && fraction < 1 && !between.contains(fraction)) {
            between.append(fraction);
        }
    }
    EXPECT_GE(between.size(), 2) << shown.size() << " changes shown";

    // Then the row gives way to the notice.
    scene.grab();
    EXPECT_FALSE(row->isVisible());
    EXPECT_TRUE(scene.find("notice")->isVisible());
    EXPECT_EQ(scene.find("noticeText")->property("text").toString(), "large.bin copied to Two.");
    EXPECT_FALSE(scene.find("noticeText")->property("truncated").toBool());
    scene.screenshot("MainWindow-copy-between-drives-done");
}

TEST_F(CanvasFuse, ReadingAFileThroughTheMountShowsItsDownloadThenItsBytes) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // 20'000'000 bytes at "4M" take about as long as the copy test, so several readings still land
    // mid-download.
    constexpr qint64 size = 20'000'000;
    ASSERT_NO_FATAL_FAILURE(addTwoDrivesHolding(size, "4M"));

    Shell shell(model_);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    // This is the first tile's ring, which ends full once the file is local.
    QObject* ring = scene.find("tile-0")->findChild<QObject*>("ring");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(textOf(scene, "tile-0", "footerText"), "Nothing downloaded");
    EXPECT_FALSE(scene.find("summary")->isVisible());
    // Drive One picked, its inspector beside the grid.
    scene.click(scene.find("tile-0"));
    ASSERT_EQ(shell.canvas.inspector()->drive(), model_.drives().at(0));
    EXPECT_EQ(textOf(scene, "storageCard", "used"), "Nothing downloaded");
    EXPECT_EQ(downloadRow(scene, 0), nullptr);

    // What the first tile and the strip show while a reader goes through the file in the
    // mount, as another program would.
    QStringList tileTexts;
    QStringList stripTexts;
    bool captured = false;
    const auto record = [&] {
        const QString tile = textOf(scene, "tile-0", "footerText");
        // The strip counts as an empty string while its summary is hidden, so its appearing and
        // its going both show in `stripTexts`.
        const QString strip = scene.find("summary")->isVisible()
                                  ? scene.find("summary")->property("text").toString()
                                  : QString();
        // Only a text that differs from the last one is appended, so the list reads as a sequence
        // such as "Nothing downloaded | Downloading | 20 MB".
        if (tileTexts.isEmpty() || tileTexts.last() != tile) {
            tileTexts.append(tile);
        }
        if (stripTexts.isEmpty() || stripTexts.last() != strip) {
            stripTexts.append(strip);
        }
        if (!captured && tile == "Downloading") {
            captured = true;
            scene.screenshot("MainWindow-downloading");
        }
    };
    // cat reads the file through drive One's mount and throws the bytes away. The read is what
    // pulls the file down through FUSE.
    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.start("cat", {mountPointOf("One") + "/large.bin"});
    // If an assertion returns early, the guard kills cat and waits for it, so the process does not
    // outlive the test.
    const auto stopReader = qScopeGuard([&] {
        if (reader.state() != QProcess::NotRunning) {
            reader.kill();
            reader.waitForFinished();
        }
    });
    // Processes events and records the tile and strip on each pass until cat exits. 120 is the
    // wait's limit.
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] {
            record();
            return reader.state() == QProcess::NotRunning;
        },
        120));
    // A normal exit with code 0 means cat read the whole file through the mount.
    ASSERT_EQ(reader.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(reader.exitCode(), 0);
    // Once the file is in, the activity goes and the tile counts its bytes.
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] {
            record();
            return textOf(scene, "tile-0", "footerText") != "Downloading" &&
                   !scene.find("summary")->isVisible();
        },
        60));
    // On failure, the whole sequence of texts is printed to show what was seen.
    EXPECT_TRUE(tileTexts.contains("Downloading")) << tileTexts.join(" | ").toStdString();
    EXPECT_TRUE(stripTexts.contains("Downloading")) << stripTexts.join(" | ").toStdString();

    // 20'000'000 bytes read as "20 MB", while the untouched drive Two still shows nothing.
    EXPECT_EQ(textOf(scene, "tile-0", "footerText"), "20 MB");
    EXPECT_EQ(textOf(scene, "tile-1", "footerText"), "Nothing downloaded");
    // The drive's one file is now on this computer, so the ring is full and reads "100".
    EXPECT_EQ(ring->property("fraction").toDouble(), 1.0);
    EXPECT_EQ(ring->property("text").toString(), "100");
    EXPECT_EQ(scene.find("storage")->property("text").toString(), "20 MB on this computer");
    // The inspector's card reads what the tile reads, with the file among the largest downloads.
    scene.grab();
    EXPECT_EQ(textOf(scene, "storageCard", "used"), "20 MB");
    // Freeing up is enabled once the drive holds a download.
    EXPECT_TRUE(scene.find("freeUpButton")->isEnabled());
    QQuickItem* download = downloadRow(scene, 0);
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->findChild<QQuickItem*>("downloadName")->property("text").toString(),
              "large.bin");
    EXPECT_EQ(download->findChild<QQuickItem*>("downloadSize")->property("text").toString(),
              "20 MB");
    // The drive holds one downloaded file, so there is no second row.
    EXPECT_EQ(downloadRow(scene, 1), nullptr);
    scene.screenshot("MainWindow-downloaded");
}

// No service fixture is used here: the install runs against a HOME that cannot be written to.
TEST(StripView, AnInstallThatCannotReachTheServiceShowsServiceStopped) {
    fixtures::ShellState state;
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    // The install's warning is declared as expected before it is logged.
    scene.expectWarning(QRegularExpression("install failed"));
    {
        // Without a home nothing can be written, so the service never answers.
        fixtures::ScopedVariable noHome("HOME", QByteArray());
        // The block's end restores HOME before the state is checked.
        runToCompletion(state.model.daemon().install({}));
    }
    // The install registered the service but could not reach it, and the strip reports that state
    // as stopped.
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
    // A folder holding a file sits at Local's mount point before bootstrap, so that drive is
    // blocked. Other's mount point is left alone.
    ASSERT_TRUE(QDir().mkpath(mountPointOf("Local")));
    fixtures::writeFile(mountPointOf("Local") + QStringLiteral("/old.txt"), "old");
    writeRuntime({local, other});
    AppModel model;
    runToCompletion(model.bootstrap());
    // Only Local is reported as blocked.
    ASSERT_EQ(model.blockedByStaleFolder(), QList<RuntimeConfig::Drive>{local});

    Shell shell(model);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    auto* banner = scene.find("staleFolderBanner");
    ASSERT_TRUE(banner->isVisible());
    // The outcome line stays hidden until clearing starts.
    EXPECT_FALSE(banner->findChild<QQuickItem*>("outcome")->isVisible());
    scene.screenshot("MainWindow-leftover-folder");

    // The outcome shows under the explanation while the drives are added again, the button
    // disabled; then the banner goes.
    QString shownOutcome;
    bool disabledMeanwhile = false;
    // The outcome text and the button's state are read at the moment the outcome changes, which is
    // while the drives are being added again.
    QObject::connect(&model, &AppModel::staleFolderOutcomeChanged, &scene.window(), [&] {
        scene.screenshot("MainWindow-leftover-folder-outcome");
        shownOutcome = banner->findChild<QQuickItem*>("outcome")->property("text").toString();
        disabledMeanwhile = !scene.find("clearButton")->isEnabled();
    });
    scene.click(scene.find("clearButton"));
    // The wait ends only once the model is idle and the banner has gone.
    ASSERT_TRUE(scene.waitUntil([&] { return !model.isBusy() && !banner->isVisible(); }));
    // The outcome is prefixed with the drive's name, "Local: ".
    EXPECT_TRUE(shownOutcome.startsWith("Local: ")) << shownOutcome.toStdString();
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_FALSE(model.lastError().has_value());
    // After clearing, exactly one mount stands at Local's mount point.
    EXPECT_EQ(fixtures::mountsAt(mountPointOf("Local")), 1);
}

}  // namespace
}  // namespace zephrilon
