// The command bar, the copy or move sheet and the duplicates sheet as the user meets them:
// loaded offscreen over a real model and catalog, typed into and clicked, with screenshots for
// review. Names from outside (drives, files, paths) hold markup that must show as typed.

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <cmath>

#include "App/Canvas/Canvas.h"
#include "App/Canvas/CommandBarViewModel.h"
#include "App/Canvas/DuplicatesViewModel.h"
#include "App/Canvas/MoveToDriveViewModel.h"
#include "App/Model/AppModel.h"
#include "App/Shell/AppMenu.h"
#include "App/Shell/CanvasViewModel.h"
#include "CanvasTesting.h"
#include "Shell/ShellTesting.h"
#include "support/QmlScene.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;

// A markup name whose image would reach this listening socket if it were taken as rich text.
class Listener {
public:
    Listener() { server_.listen(QHostAddress::LocalHost); }
    QString markup() const {
        return QStringLiteral("<img src=\"http://127.0.0.1:%1/x.png\"><b>Bold</b>")
            .arg(server_.serverPort());
    }
    bool contacted() {
        QTest::qWait(50);
        return server_.hasPendingConnections();
    }

private:
    QTcpServer server_;
};

// Markup that a file or folder name can hold (no "/").
const QString fileMarkup = QStringLiteral("<b>Bold<i>");

QString textOf(QObject* item) {
    return item ? item->property("text").toString() : QString();
}

class CommandBarAndSheetsView : public testing::Test {
protected:
    void SetUp() override {
        scene_.emplace(QColor(0xe0, 0xe0, 0xe0), 40);
        Canvas::install(scene_->engine());
    }
    void TearDown() override { scene_.reset(); }

    RuntimeConfig::Drive alpha_ = namedDrive("Atlas");
    RuntimeConfig::Drive beta_ = namedDrive("Boreal");
    AppModel model_;
    std::optional<fixtures::QmlScene> scene_;
};

TEST_F(CommandBarAndSheetsView, TheCommandBarListsWhatIsTypedAndConfirmsALink) {
    Listener listener;
    const RuntimeConfig::Drive marked = namedDrive(listener.markup());
    model_.setDrives({alpha_, beta_, marked});
    fixtures::catalogue(alpha_, {"reports/report-2024.pdf", "report-draft.txt"});
    fixtures::catalogue(marked, {fileMarkup + "report.txt"});

    QQuickItem* view = scene_->load("Zephrilon.Canvas", "CommandBar",
                                    {{"model", QVariant::fromValue<QObject*>(&model_)}});
    ASSERT_NE(view, nullptr);
    auto* bar = view->property("bar").value<CommandBarViewModel*>();
    ASSERT_NE(bar, nullptr);
    scene_->screenshot("command-bar-empty");
    EXPECT_EQ(textOf(scene_->find("actionsLabel")), "Actions");
    EXPECT_EQ(textOf(scene_->find("action3")->findChild<QObject*>("rowTitle")),
              "Add an encrypted drive");

    // Typed into the field, which has the focus from the start.
    fixtures::keyClicks(scene_->window(), "rep");
    ASSERT_TRUE(scene_->waitUntil([&] { return bar->files().size() == 4; }));
    scene_->screenshot("command-bar-files-and-commands");
    QStringList titles;
    for (int index = 0; index < 4; ++index) {
        titles.append(
            textOf(scene_->find("file" + QString::number(index))->findChild<QObject*>("rowTitle")));
    }
    EXPECT_TRUE(titles.contains(fileMarkup + "report.txt"));
    for (int index = 0; index < 4; ++index) {
        QObject* row = scene_->find("file" + QString::number(index));
        for (const char* part : {"rowTitle", "rowSubtitle"}) {
            EXPECT_EQ(row->findChild<QObject*>(part)->property("textFormat").toInt(),
                      int(Qt::PlainText));
        }
    }

    // The link button of a row (shown once its drive makes links) asks first.
    bar->share(int(titles.indexOf("report-draft.txt")));
    QQuickWindow* dialog = fixtures::QmlScene::find<QQuickWindow>(scene_->window(), "shareDialog");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(scene_->waitUntil([&] { return dialog->isVisible(); }));
    fixtures::QmlScene::screenshot(*dialog, "command-bar-share-dialog");
    EXPECT_TRUE(textOf(fixtures::QmlScene::find(*dialog, "shareMessage")).contains(u'\u201C'));
    scene_->click(fixtures::QmlScene::find(*dialog, "shareCancel"));
    EXPECT_TRUE(scene_->waitUntil([&] { return !dialog->isVisible(); }));
    EXPECT_FALSE(listener.contacted());

    // Return in the field acts on the first hit and closes the bar.
    QSignalSpy closed(bar, &CommandBarViewModel::closeRequested);
    ASSERT_TRUE(fixtures::focus(&scene_->window()));
    scene_->click(scene_->find("queryField"));
    QTest::keyClick(&scene_->window(), Qt::Key_Return);
    EXPECT_TRUE(closed.size() == 1 || closed.wait());
}

TEST_F(CommandBarAndSheetsView, TheMoveSheetWithAndWithoutDestinations) {
    Listener listener;
    const RuntimeConfig::Drive marked = namedDrive(listener.markup());
    model_.setDrives({alpha_, marked});
    MoveToDriveViewModel sheet(&model_, fixtures::catalogFile(alpha_, fileMarkup), alpha_);
    QQuickItem* view = scene_->load("Zephrilon.Canvas", "MoveToDriveSheet",
                                    {{"sheet", QVariant::fromValue<QObject*>(&sheet)}});
    ASSERT_NE(view, nullptr);
    scene_->screenshot("move-sheet");
    // 22 between the sheet's parts.
    const auto top = [&](const char* name) { return scene_->find(name)->mapToScene({0, 0}).y(); };
    const auto bottom = [&](const char* name) {
        QQuickItem* item = scene_->find(name);
        return item->mapToScene({0, item->height()}).y();
    };
    EXPECT_EQ(top("destinationPicker") - bottom("moveSource"), 22);
    EXPECT_EQ(top("moveNote") - bottom("moveSwitch"), 22);
    EXPECT_EQ(textOf(scene_->find("moveTitle")), "Copy to another drive");
    scene_->click(scene_->find("moveSwitch"));
    EXPECT_TRUE(sheet.move());
    EXPECT_EQ(textOf(scene_->find("moveTitle")), "Move to another drive");
    EXPECT_EQ(textOf(scene_->find("moveConfirm")), "Move");

    // Return confirms and ends the sheet at once.
    QSignalSpy done(&sheet, &MoveToDriveViewModel::done);
    scene_->click(scene_->find("folderField"));
    fixtures::keyClicks(scene_->window(), " /in/ ");
    EXPECT_EQ(sheet.folder(), " /in/ ");
    QTest::keyClick(&scene_->window(), Qt::Key_Return);
    EXPECT_EQ(done.size(), 1);

    model_.setDrives({alpha_});
    EXPECT_TRUE(scene_->find("nowhere")->isVisible());
    EXPECT_FALSE(scene_->find("moveConfirm")->isEnabled());
    scene_->screenshot("move-sheet-nowhere");
    EXPECT_FALSE(listener.contacted());
    scene_.reset();  // before the sheet's view-model goes
}

TEST_F(CommandBarAndSheetsView, TheDuplicatesSheetLooksThenListsItsGroups) {
    Listener listener;
    const RuntimeConfig::Drive marked = namedDrive(listener.markup());
    model_.setDrives({alpha_, marked});
    QQuickItem* empty = scene_->load("Zephrilon.Canvas", "DuplicatesSheet",
                                     {{"model", QVariant::fromValue<QObject*>(&model_)}});
    ASSERT_NE(empty, nullptr);
    auto* finder = empty->property("finder").value<DuplicatesViewModel*>();
    // The first frame: looking, nothing listed yet.
    EXPECT_EQ(textOf(scene_->find("reclaimable")), "Matched on size and name.");
    scene_->screenshot("duplicates-looking");
    ASSERT_TRUE(scene_->waitUntil([&] { return !finder->scanning(); }));
    EXPECT_TRUE(scene_->find("empty")->isVisible());
    scene_->screenshot("duplicates-empty");

    const QString longPath =
        "projects/2024/very/deep/folder/structure/" + fileMarkup + "/final/movie.mov";
    fixtures::catalogue(alpha_, {"movie.mov"}, 700'000);
    fixtures::catalogue(marked, {longPath}, 700'000);
    scene_->click(scene_->find("rescan"));
    ASSERT_TRUE(scene_->waitUntil([&] { return finder->groupCount() == 1; }));
    EXPECT_TRUE(scene_->find("acrossDrives")->isVisible());
    EXPECT_TRUE(textOf(scene_->find("reclaimable")).startsWith("Up to "));
    scene_->screenshot("duplicates-groups");
    EXPECT_FALSE(listener.contacted());
}

// Over a busy canvas (fifty tiles, the inspector) the bar's panel hides what lies beneath: a
// stretch of it where it draws nothing is one even colour. Down moves a tinted selection, Return
// runs it, and Escape closes the bar.
TEST(CommandBarInWindowView, TheBarIsOpaqueOverABusyCanvasAndTheKeysDriveIt) {
    fixtures::ShellState state;
    QList<RuntimeConfig::Drive> drives = fixtures::numberedDrives(50);
    state.model.setDrives(drives);
    fixtures::catalogue(drives.at(0), {"Drive 4 budget.xlsx", "Drive 4 notes.txt"});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    fixtures::QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    ASSERT_TRUE(scene.waitUntil(
        [&] { return std::abs(scene.find("inspectorColumn")->width() - 321) < 0.5; }));
    ASSERT_TRUE(fixtures::focus(&scene.window()));

    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("queryField") != nullptr; }));
    fixtures::keyClicks(scene.window(), "drive 4");
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("action0") != nullptr; }));
    auto* bar = scene.find("commandBar")
                    ->property("item")
                    .value<QObject*>()
                    ->property("bar")
                    .value<CommandBarViewModel*>();
    ASSERT_TRUE(scene.waitUntil([&] { return !bar->isSearching(); }));
    // Two files, then "Open Drive 4" and "Open Drive 40" to "Open Drive 49": Down twice selects
    // the first command.
    ASSERT_EQ(bar->files().size(), 2);
    ASSERT_EQ(bar->actions().size(), 11);
    QTest::keyClick(&scene.window(), Qt::Key_Down);
    QTest::keyClick(&scene.window(), Qt::Key_Down);
    EXPECT_EQ(bar->selection(), 2);
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("commandBarOverlay")->opacity() >= 1; }));
    const QImage shot = scene.screenshot("MainWindow-command-bar-selection");

    const QColor tint = scene.find("action0")
                            ->findChild<QQuickItem*>("rowBackground")
                            ->property("color")
                            .value<QColor>();
    EXPECT_GT(tint.alphaF(), 0);
    EXPECT_EQ(scene.find("file0")
                  ->findChild<QQuickItem*>("rowBackground")
                  ->property("color")
                  .value<QColor>()
                  .alpha(),
              0);
    // The strip right of the "ACTIONS" label, across tiles and the inspector beneath.
    QQuickItem* label = scene.find("actionsLabel");
    const QRectF labelRect = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    const int y = int(labelRect.center().y());
    const QRgb first = shot.pixel(int(labelRect.left() + labelRect.width() * 0.45), y);
    for (int x = int(labelRect.left() + labelRect.width() * 0.45); x < int(labelRect.right() - 14);
         ++x) {
        ASSERT_EQ(shot.pixel(x, y), first) << x;
    }

    QTest::keyClick(&scene.window(), Qt::Key_Return);
    ASSERT_TRUE(scene.waitUntil([&] { return !canvas.showingCommandBar(); }));
    EXPECT_EQ(canvas.selectedID(), drives.at(3).domainIdentifier);

    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("queryField") != nullptr; }));
    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    EXPECT_FALSE(canvas.showingCommandBar());
}

// In a main window: Ctrl+K shows the bar, and its commands reach the canvas.
TEST(CommandBarInWindowView, ItsCommandsActOnTheWindow) {
    fixtures::ShellState state;
    const RuntimeConfig::Drive alpha = namedDrive("Alpha");
    const RuntimeConfig::Drive beta = namedDrive("Beta");
    state.model.setDrives({alpha, beta});
    CanvasViewModel canvas(state.model, state.settings, state.startup, state.updates);
    AppMenu menu;
    fixtures::QmlScene scene;
    ASSERT_NE(fixtures::loadCanvas(scene, canvas, menu), nullptr);
    ASSERT_TRUE(fixtures::focus(&scene.window()));

    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(scene.waitUntil([&] { return scene.find("queryField") != nullptr; }));
    fixtures::keyClicks(scene.window(), "open b");
    // Return acts once the text's file search has answered (it finds nothing).
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    ASSERT_TRUE(scene.waitUntil([&] { return !canvas.showingCommandBar(); }));
    EXPECT_EQ(canvas.selectedID(), beta.domainIdentifier);

    // "Find duplicates" closes the bar and opens the duplicates sheet in its window.
    QTest::keyClick(&scene.window(), Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(canvas.showingCommandBar());
    fixtures::keyClicks(scene.window(), "dup");
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    ASSERT_TRUE(scene.waitUntil([&] { return !canvas.showingCommandBar(); }));
    EXPECT_TRUE(canvas.showingDuplicates());
    QQuickWindow* sheet = fixtures::shownWindow(scene, "duplicatesSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(textOf(fixtures::QmlScene::find(*sheet, "reclaimable")), "Matched on size and name.");
    scene.click(fixtures::QmlScene::find(*sheet, "done"));
    EXPECT_TRUE(fixtures::noWindow(scene, "duplicatesSheet"));
    EXPECT_FALSE(canvas.showingDuplicates());
}

}  // namespace
}  // namespace zephrilon
