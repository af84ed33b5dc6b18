// The inspector in the running app: a model that installed the real rclone service, two drives
// over local folders added and mounted as the add-a-drive sheet adds them, the main window's
// canvas in a scene. The drives are indexed, searched, revealed, copied between, tested and
// removed the way a user would.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "../Accounts/InstalledService.h"
#include "App/Canvas/InspectorViewModel.h"
#include "App/Engine/DaemonController.h"
#include "App/Model/DriveRemovals.h"
#include "CanvasTesting.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "support/OpenedURLs.h"
#include "support/VisualItems.h"

namespace zephrilon {
namespace {

using fixtures::mountPointOf;
using fixtures::QmlScene;

QString textOf(QObject* item) {
    return item ? item->property("text").toString() : QString();
}

using InspectorFuse = fixtures::InstalledServiceTest;

TEST_F(InspectorFuse, IndexFindRevealCopyTestAndRemoveADrive) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    fixtures::OpenedURLs opened;
    QTemporaryDir storage;
    const QString one = storage.filePath("one");
    const QString two = storage.filePath("two");
    ASSERT_TRUE(QDir().mkpath(one + "/sub"));
    ASSERT_TRUE(QDir().mkpath(two));
    fixtures::writeFile(one + "/quarterly-report.txt", "figures");
    fixtures::writeFile(one + "/sub/photo.jpg", "jpeg");
    ASSERT_NO_FATAL_FAILURE(fixtures::addFolderDrives(model_, {{"One", one}, {"Two", two}}));
    ASSERT_EQ(model_.drives().size(), 2);
    const RuntimeConfig::Drive first = model_.drives().at(0);
    const RuntimeConfig::Drive second = model_.drives().at(1);
    ASSERT_EQ(fixtures::mountsAt(mountPointOf("Two")), 1);

    fixtures::ShellOver shell(model_);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    InspectorViewModel& inspector = *shell.canvas.inspector();
    ASSERT_EQ(inspector.drive(), first);

    // Indexed from the inspector: the card moves while the crawl runs, then counts the files.
    QStringList headlines;
    QObject::connect(&inspector, &InspectorViewModel::progressChanged, &scene.window(),
                     [&] { headlines.append(textOf(scene.find("indexHeadline"))); });
    scene.click(scene.find("indexButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return inspector.indexHeadline() == "2 files indexed"; }))
        << inspector.indexHeadline().toStdString();
    EXPECT_TRUE(headlines.contains("Indexing\u2026")) << headlines.join(" | ").toStdString();
    EXPECT_EQ(textOf(scene.find("indexHeadline")), "2 files indexed");
    EXPECT_EQ(textOf(scene.find("indexButton")), "Refresh");
    scene.screenshot("MainWindow-inspector-indexed");

    // A test that lists the drive polls it: "Last checked" is now, and two hours later says so.
    scene.click(scene.find("testButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return !inspector.testing(); }));
    EXPECT_FALSE(inspector.hasIssue());
    EXPECT_EQ(scene.find("lastCheckedRow")->property("value").toString(), "Just now");
    inspector.setClock([] { return QDateTime::currentDateTimeUtc().addSecs(2 * 3600 + 5); });
    EXPECT_EQ(scene.find("lastCheckedRow")->property("value").toString(), "2 h ago");

    // Ctrl+K and part of the name find the file; Return shows its drive in the file manager.
    ASSERT_TRUE(fixtures::focus(&scene.window()));
    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(shell.canvas.showingCommandBar());
    fixtures::keyClicks(scene.window(), "ly-rep");
    const auto firstHit = [&] {
        auto* row = QmlScene::search(scene.root(), "file0", &QQuickItem::staticMetaObject);
        return row ? textOf(row->findChild<QQuickItem*>("rowTitle")) : QString();
    };
    ASSERT_TRUE(scene.waitUntil([&] { return firstHit() == "quarterly-report.txt"; }));
    opened.urls.clear();
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    ASSERT_TRUE(scene.waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(QDir::cleanPath(opened.urls.first().toLocalFile()), mountPointOf("One"));
    ASSERT_TRUE(scene.waitUntil([&] { return !shell.canvas.showingCommandBar(); }));

    // The move sheet copies the file to the other drive, and the strip says so meanwhile.
    QStringList strip;
    QObject::connect(&model_, &AppModel::crossCloudChanged, &scene.window(),
                     [&] { strip.append(textOf(scene.find("crossCloudText"))); });
    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    fixtures::keyClicks(scene.window(), "report");
    ASSERT_TRUE(scene.waitUntil([&] { return firstHit() == "quarterly-report.txt"; }));
    scene.click(scene.find("file0")->findChild<QQuickItem*>("moveButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("moveConfirm")->isVisible(); }));
    scene.click(scene.find("moveConfirm"));
    ASSERT_TRUE(scene.waitUntil([&] { return QFile::exists(two + "/quarterly-report.txt"); }));
    ASSERT_TRUE(scene.waitUntil([&] { return !model_.crossCloud().has_value(); }));
    EXPECT_TRUE(strip.contains("Copying quarterly-report.txt to Two"))
        << strip.join(" | ").toStdString();
    EXPECT_TRUE(QFile::exists(one + "/quarterly-report.txt"));
    shell.canvas.setShowingCommandBar(false);
    ASSERT_TRUE(scene.waitUntil([&] { return !scene.find("commandBarOverlay")->isVisible(); }));

    // "Test" on a drive whose folder was removed puts up the banner with "Test again".
    ASSERT_TRUE(QDir(two).removeRecursively());
    shell.canvas.select(second.domainIdentifier);
    ASSERT_EQ(inspector.drive(), second);
    scene.click(scene.find("testButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return !inspector.testing(); }));
    ASSERT_TRUE(scene.find("banner")->isVisible());
    EXPECT_EQ(textOf(scene.find("banner")->findChild<QQuickItem*>("action")), "Test again");
    scene.screenshot("MainWindow-inspector-banner");

    // "Remove this drive" removes it everywhere, at once, and the first drive is shown. With
    // the banner the panel is taller than the window: it is scrolled to its end first.
    auto* panel = scene.find("inspector")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(panel, nullptr);
    panel->setProperty("contentY", panel->property("contentHeight").toReal() - panel->height());
    scene.click(scene.find("removeButton"));
    ASSERT_TRUE(scene.waitUntil([&] { return model_.drives().size() == 1 && !model_.isBusy(); }));
    EXPECT_EQ(model_.drives(), QList<RuntimeConfig::Drive>{first});
    EXPECT_EQ(shell.canvas.selectedIdentifier(), first.domainIdentifier);
    EXPECT_EQ(inspector.drive(), first);
    EXPECT_FALSE(inspector.hasIssue());
    EXPECT_EQ(textOf(scene.find("inspectorName")), "One");
    EXPECT_EQ(fixtures::mountsAt(mountPointOf("Two")), 0);
    EXPECT_FALSE(fixtures::remotes().contains("two"));
    EXPECT_EQ(QmlScene::search(scene.root(), "tile-1", &QQuickItem::staticMetaObject), nullptr);
    EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    scene.screenshot("MainWindow-inspector-after-removal");
}

// "Remove this drive" on a drive that holds a change it does not have yet waits for the user's
// word: the confirmation says so and nothing goes until it is answered; "Cancel" keeps the
// drive, "Keep a Copy and Remove" removes it with the change kept aside.
TEST_F(InspectorFuse, ARemovalThatWouldLoseUnsentChangesWaitsForTheUsersWord) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    fixtures::OpenedURLs opened;
    QTemporaryDir storage;
    fixtures::writeFile(storage.filePath("draft.txt"), "first draft");
    ASSERT_NO_FATAL_FAILURE(fixtures::addFolderDrives(model_, {{"One", storage.path()}}));
    const RuntimeConfig::Drive drive = model_.drives().at(0);
    ASSERT_EQ(fixtures::readFile(mountPointOf("One") + "/draft.txt"), "first draft");
    // Offline: the close returns with the content staged.
    runToCompletion(LaunchAgent(DaemonController::plistName).unregisterAgent());
    fixtures::writeFile(mountPointOf("One") + "/draft.txt", "unsent draft");
    ASSERT_TRUE(fixtures::processEventsUntil([&] {
        return FileProviderManager::pendingContent(drive.domainIdentifier).unsentChanges == 1;
    }));

    fixtures::ShellOver shell(model_);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    InspectorViewModel& inspector = *shell.canvas.inspector();
    auto* panel = scene.find("inspector")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(panel, nullptr);
    const auto scrollToEnd = [&] {
        panel->setProperty(
            "contentY", std::max(0.0, panel->property("contentHeight").toReal() - panel->height()));
    };
    // The panel lays itself out again as the confirmation opens and closes: an item counts as
    // shown once it has stayed whole inside the window across two looks, scrolled to the
    // panel's end.
    const auto showAtEnd = [&](const QString& name) {
        QQuickItem* item = scene.find(name);
        QRect last;
        EXPECT_TRUE(scene.waitUntil([&] {
            scrollToEnd();
            const QRect now = fixtures::sceneRect(item);
            const bool settled =
                now == last && QRect(QPoint(), scene.window().size()).contains(now);
            last = now;
            return settled;
        })) << name.toStdString()
            << " never showed whole in the window";
        return item;
    };
    const auto clickAtEnd = [&](const QString& name) { scene.click(showAtEnd(name)); };
    const QString warning =
        "1 change has not reached this drive yet; removing it deletes the change.";
    const auto untouched = [&] {
        EXPECT_EQ(model_.drives(), QList{drive});
        EXPECT_EQ(fixtures::mountsAt(mountPointOf("One")), 1);
        EXPECT_EQ(FileProviderManager::pendingContent(drive.domainIdentifier).unsentChanges, 1);
        EXPECT_TRUE(DriveRemovals::load().isEmpty());
        EXPECT_FALSE(inspector.removing());
    };

    clickAtEnd("removeButton");
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("removalConfirmation")->isVisible(); }));
    EXPECT_EQ(textOf(scene.find("removalWarning")), warning);
    EXPECT_FALSE(scene.find("removeButton")->isVisible());
    showAtEnd(QStringLiteral("removalChoice%1").arg(inspector.removalChoices().size() - 1));
    scene.screenshot("MainWindow-inspector-removal-confirmation");
    untouched();

    clickAtEnd("removalChoice2");
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("removeButton")->isVisible(); }));
    EXPECT_TRUE(inspector.removalWarning().isEmpty());
    untouched();

    // By keyboard: Return on the button asks, with the keyboard on "Cancel"; Escape answers
    // "Cancel", changes nothing and gives the keyboard back to the button.
    ASSERT_TRUE(fixtures::focus(&scene.window()));
    scene.find("testButton")->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&scene.window(), Qt::Key_Tab);
    ASSERT_EQ(fixtures::focusedName(scene.window()), "removeButton");
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("removalConfirmation")->isVisible(); }));
    EXPECT_EQ(fixtures::focusedName(scene.window()), "removalChoice2");
    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    EXPECT_FALSE(scene.find("removalConfirmation")->isVisible());
    EXPECT_TRUE(inspector.removalWarning().isEmpty());
    EXPECT_EQ(fixtures::focusedName(scene.window()), "removeButton");
    untouched();

    clickAtEnd("removeButton");
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("removalConfirmation")->isVisible(); }));
    clickAtEnd("removalChoice0");
    ASSERT_TRUE(scene.waitUntil([&] { return model_.drives().isEmpty() && !model_.isBusy(); }));
    EXPECT_EQ(fixtures::mountsAt(mountPointOf("One")), 0);
    EXPECT_EQ(fixtures::readFile(storage.filePath("draft.txt")), "first draft");
    const QString keptRoot = Paths::supportFolder() + "/Recovered content";
    const QStringList kept = QDir(keptRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(fixtures::readFile(keptRoot + '/' + kept[0] + "/Unsent changes/draft.txt"),
              "unsent draft");

    // The window says where the copy is, and its link opens that folder in the file manager.
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("keptContentBar")->isVisible(); }));
    EXPECT_TRUE(textOf(scene.find("keptContentText")).contains("Recovered content/" + kept[0]))
        << textOf(scene.find("keptContentText")).toStdString();
    scene.screenshot("MainWindow-kept-content");
    scene.click(scene.find("showKeptFolder"));
    ASSERT_FALSE(opened.urls.isEmpty());
    EXPECT_EQ(opened.urls.last(), QUrl::fromLocalFile(keptRoot + '/' + kept[0]));
}

}  // namespace
}  // namespace zephrilon
