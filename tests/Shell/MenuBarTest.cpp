// The tray: its view model, its panel and its menu, over a real model.

#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QWidgetAction>

#include "../Daemon/DaemonTestSupport.h"
#include "../Model/ModelTesting.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveDomain.h"
#include "App/Shell/MenuBarViewModel.h"
#include "App/Shell/Shell.h"
#include "App/Shell/TrayController.h"
#include "App/Shell/TrayMenu.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "ShellTesting.h"

namespace zephrilon {
namespace {

using fixtures::namedDrive;
using fixtures::QmlScene;

// Reduces each action entry to its "id" field, so a test compares the action list as one list of
// strings. An entry that is not a map, or has no "id", gives an empty string rather than being
// skipped.
QStringList ids(const QVariantList& list) {
    QStringList result;
    for (const QVariant& entry : list) {
        result.append(entry.toMap().value("id").toString());
    }
    return result;
}

// The menu's items as shown: "-" for a separator, a disabled item in brackets.
QStringList shown(const QMenu& menu) {
    QStringList items;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            items << QStringLiteral("-");
        } else {
            // The raw action text is kept, so a name's ampersand appears doubled here ("Work &&
            // Play") and a drive's name and status stay split by a tab.
            items << (action->isEnabled() ? action->text()
                                          : QStringLiteral("[%1]").arg(action->text()));
        }
    }
    return items;
}

// The view model builds its summary only while active; setActive is driven by the panel or menu
// showing. Changes made while inactive neither emit summaryChanged nor are lost, because
// reactivating rebuilds the summary from the model as it is then.
TEST(MenuBar, TheSummaryIsWorkedOutOnlyWhileThePanelOrMenuShows) {
    AppModel model;
    MenuBarViewModel viewModel(model);
    model.setDrives({namedDrive("Photos"), namedDrive("Work")});
    // Two drives are set, but the view model is not active yet, so nothing has been worked out.
    EXPECT_TRUE(viewModel.summary().isEmpty());

    viewModel.setActive(true);
    EXPECT_EQ(viewModel.summary(), QStringLiteral("2 connected \u00b7 Zero KB on disk"));
    // While it shows, it follows the model.
    model.setHealth({{"app.zephrilon.photos", Health::notRegistered()}});
    // One notRegistered drive out of two turns the summary into an attention count.
    EXPECT_EQ(viewModel.summary(), QStringLiteral("1 drive need attention"));

    viewModel.setActive(false);
    // The spy starts after deactivation, so it counts only signals from the two model changes
    // below.
    QSignalSpy changes(&viewModel, &MenuBarViewModel::summaryChanged);
    model.setHealth({});
    model.setDrives({});
    EXPECT_EQ(changes.count(), 0);
    viewModel.setActive(true);
    // Reactivation rebuilds the summary from the emptied model, not from the text shown last.
    EXPECT_EQ(viewModel.summary(), QStringLiteral("Nothing connected"));
}

// Only a notRegistered drive adds the "repair" action, placed between "check" and "open". Offline,
// attention and syncing leave the three base actions alone. Triggering repair only raises a
// confirmation; the work starts on confirmRepair.
TEST(MenuBar, TheReAddActionShowsOnlyWhileADriveIsMissingAndAsksFirst) {
    AppModel model;
    MenuBarViewModel viewModel(model);
    const RuntimeConfig::Drive photos = namedDrive("Photos");
    model.setDrives({photos});
    EXPECT_EQ(ids(viewModel.actions()), (QStringList{"check", "open", "quit"}));
    for (const Health& health : {Health::offline("x"), Health::attention("y"), Health::syncing()}) {
        model.setHealth({{photos.domainIdentifier, health}});
        EXPECT_EQ(ids(viewModel.actions()), (QStringList{"check", "open", "quit"}));
    }
    QSignalSpy rowsChanged(&viewModel, &MenuBarViewModel::rowsChanged);
    model.setHealth({{photos.domainIdentifier, Health::notRegistered()}});
    // Exactly one rowsChanged fires when the health change adds the repair action.
    EXPECT_EQ(rowsChanged.count(), 1);
    EXPECT_EQ(ids(viewModel.actions()), (QStringList{"check", "repair", "open", "quit"}));

    // Cancel closes the confirmation and repairs nothing.
    QSignalSpy busy(&model, &AppModel::isBusyChanged);
    // The first trigger only opens the confirmation; nothing is removed or added yet.
    viewModel.trigger(MenuBarViewModel::repairAction);
    EXPECT_TRUE(viewModel.confirmingRepair());
    viewModel.cancelRepair();
    EXPECT_FALSE(viewModel.confirmingRepair());
    // Queued work gets its chance to run, so a repair started by mistake would have shown up in
    // the busy spy.
    fixtures::settle();
    EXPECT_EQ(busy.count(), 0);

    // "Re-add drives" closes it and repairs: every domain is removed and added again (here the
    // add fails, as on a machine that cannot mount).
    FileProviderRegistry::write({{{photos.domainIdentifier, photos.displayName},
                                  fixtures::mountPointOf(photos.displayName)}});
    // PATH points at a directory that does not exist, so the tools the add step needs cannot be
    // found and the add fails. The variable is held for the rest of the test.
    const fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
    viewModel.trigger(MenuBarViewModel::repairAction);
    viewModel.confirmRepair();
    EXPECT_FALSE(viewModel.confirmingRepair());
    // confirmRepair marks the model busy before returning, while the repair itself runs
    // asynchronously.
    EXPECT_TRUE(model.isBusy());
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return !model.isBusy(); }, 60));
    // The removal half of the repair went through even though the add half failed, so the registry
    // ends up empty.
    EXPECT_TRUE(FileProviderRegistry::read().isEmpty());
    // The failed add surfaces as the model's lastError and does not stop the busy state from
    // ending.
    EXPECT_TRUE(model.lastError().has_value());
}

// Open and quit are not handled in the view model; each only emits its own signal, and one does
// not fire the other.
TEST(MenuBar, OpenAndQuitGoToTheShell) {
    AppModel model;
    MenuBarViewModel viewModel(model);
    QSignalSpy open(&viewModel, &MenuBarViewModel::openMainWindowRequested);
    QSignalSpy quit(&viewModel, &MenuBarViewModel::quitRequested);
    viewModel.trigger(MenuBarViewModel::openAction);
    EXPECT_EQ(open.count(), 1);
    EXPECT_EQ(quit.count(), 0);
    viewModel.trigger(MenuBarViewModel::quitAction);
    EXPECT_EQ(quit.count(), 1);
}

TEST(MenuBar, TheMenuHoldsThePanelsContentInOrder) {
    AppModel model;
    // The scene's engine, so the panel's warnings count too.
    QmlScene scene;
    // Shell::install runs on the scene's engine before the controller is built, so the panel the
    // controller later creates comes from that same engine.
    Shell::install(scene.engine());
    TrayController tray(model, scene.engine());
    // No tray offscreen: the menu and the panel are there all the same.
    EXPECT_EQ(tray.tray(), nullptr);
    TrayMenu& menu = tray.menu();

    // Popping up the menu activates the view model, and hiding it deactivates it, the same gate
    // the summary test relies on.
    menu.popup(QPoint(10, 10));
    EXPECT_TRUE(tray.viewModel().active());
    // With no drives, the summary and the "No drives yet" line are disabled items, shown in
    // brackets, between separators.
    EXPECT_EQ(shown(menu), (QStringList{"[Nothing connected]", "-", "[No drives yet]", "-",
                                        "Check for changes now", "Open Zephrilon", "Quit"}));
    menu.hide();
    EXPECT_FALSE(tray.viewModel().active());

    // A name with an ampersand shows it, and a long status is cut short in its column.
    const RuntimeConfig::Drive work = namedDrive("Work & Play");
    const RuntimeConfig::Drive photos = namedDrive("Photos");
    model.setDrives({work, photos});
    const QString longMessage =
        QStringLiteral("The drive could not be reached because ").repeated(5);
    model.setHealth({{work.domainIdentifier, Health::notRegistered()},
                     {photos.domainIdentifier, Health::offline(longMessage)}});
    menu.popup(QPoint(10, 10));
    const QStringList items = shown(menu);
    // Nine items: summary, separator, one row per drive, separator, then four actions, since the
    // notRegistered drive adds re-add.
    ASSERT_EQ(items.size(), 9) << items.join(" | ").toStdString();
    EXPECT_EQ(items.mid(0, 2), (QStringList{"[2 drives need attention]", "-"}));
    // The item text doubles the ampersand so the menu shows a literal "&" rather than taking it as
    // a mnemonic marker; a tab separates the name from its status.
    EXPECT_EQ(items[2], QStringLiteral("Work && Play\tNot showing in the file manager"));
    EXPECT_TRUE(items[3].startsWith(QStringLiteral("Photos\tThe drive could not be reached")));
    // The long status is elided with an ellipsis rather than widening the menu.
    EXPECT_TRUE(items[3].endsWith(QStringLiteral("\u2026")));
    EXPECT_EQ(items.mid(4),
              (QStringList{"-", "Check for changes now", "Re-add drives to the file manager",
                           "Open Zephrilon", "Quit"}));
    menu.hide();

    // A drive list that did not read: the menu says so under its summary, wrapped.
    const QString notice = QStringLiteral(
        "Your drive list ~/.local/share/\u2026/runtime.json could not be read, so no drives are "
        "shown.");
    model.setDrivesNotice(notice);
    menu.popup(QPoint(10, 10));
    // The notice is a widget action with empty, disabled text, which is why it reads "[]"; its
    // words live in the QLabel found below.
    EXPECT_EQ(shown(menu).mid(0, 3), (QStringList{"[2 drives need attention]", "[]", "-"}));
    auto* noticeItem = menu.findChild<QWidgetAction*>(QStringLiteral("notice"));
    ASSERT_NE(noticeItem, nullptr);
    auto* label = qobject_cast<QLabel*>(noticeItem->defaultWidget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), notice);
    EXPECT_TRUE(label->wordWrap());
    menu.hide();

    // Its re-add item opens the panel with the confirmation up.
    QAction* repair = menu.findChild<QAction*>(MenuBarViewModel::repairAction);
    ASSERT_NE(repair, nullptr);
    // From the menu, re-add opens the panel with the confirmation showing instead of repairing at
    // once.
    repair->trigger();
    QQuickWindow* panel = tray.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(tray.viewModel().confirmingRepair());
    auto* confirmation = QmlScene::find(*panel, "confirmation");
    ASSERT_NE(confirmation, nullptr);
    EXPECT_TRUE(confirmation->isVisible());
    QmlScene::screenshot(*panel, "TrayPanel-confirmation");
    panel->hide();
    // The confirmation is cancelled so no repair is left pending when the test ends.
    tray.viewModel().cancelRepair();
}

TEST(MenuBar, ThePanelInEachState) {
    const QList<RuntimeConfig::Drive> drives{
        namedDrive("Photos"),    namedDrive("Work"),       namedDrive("Archive"),
        namedDrive("Backblaze"), namedDrive("Family NAS"),
    };
    const QString longMessage =
        QStringLiteral("Could not reach the server at nas.local:22 after three attempts");
    // Each row describes one panel state. notice and storage default to empty, so most rows leave
    // them out; reAdd says whether the repair action should appear.
    const struct {
        const char* name;
        QList<RuntimeConfig::Drive> drives;
        AppModel::HealthMap health;
        bool reAdd;
        QString notice = {};
        QString storage = {};
    } cases[] = {
        {"empty", {}, {}, false},
        {"each-health",
         drives,
         {{drives[0].domainIdentifier, Health::ready()},
          {drives[1].domainIdentifier, Health::syncing()},
          {drives[2].domainIdentifier, Health::attention("FUSE is not available on this computer")},
          {drives[3].domainIdentifier, Health::offline("Background service stopped")}},
         false},
        {"re-add",
         drives.mid(0, 2),
         {{drives[0].domainIdentifier, Health::ready()},
          {drives[1].domainIdentifier, Health::notRegistered()}},
         true},
        {"long-status",
         drives.mid(4),
         {{drives[4].domainIdentifier, Health::offline(longMessage)}},
         false},
        {"notice",
         drives.mid(0, 2),
         {{drives[0].domainIdentifier, Health::ready()},
          {drives[1].domainIdentifier, Health::ready()}},
         false,
         QStringLiteral("Your drive list could not be read, so it was kept as "
                        "~/.local/share/\u2026/runtime.json.damaged-20250301T101500Z and your "
                        "drives were found again.")},
        {"disk-full",
         drives.mid(0, 2),
         {{drives[0].domainIdentifier, Health::ready()},
          {drives[1].domainIdentifier, Health::ready()}},
         false,
         {},
         QStringLiteral("The disk is full: Zephrilon cannot save its settings.")},
    };
    // Every row gets its own model, view model and scene, so no state carries from one screenshot
    // to the next.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        AppModel model;
        MenuBarViewModel viewModel(model);
        model.setDrives(row.drives);
        model.setHealth(row.health);
        if (!row.notice.isEmpty()) {
            model.setDrivesNotice(row.notice);
        }
        if (!row.storage.isEmpty()) {
            model.setStorageNotice(row.storage);
        }
        // When both notices could apply, the panel's single notice element is expected to show the
        // storage notice over the drives notice.
        const QString shown = row.storage.isEmpty() ? row.notice : row.storage;
        // The view model is activated before the panel loads, so the summary is already worked out
        // when it binds.
        viewModel.setActive(true);
        QmlScene scene;
        QQuickItem* panel = fixtures::loadShellView(
            scene, "MenuBarPanel", {{"viewModel", QVariant::fromValue(&viewModel)}});
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->width(), 300);
        EXPECT_EQ(scene.find("empty")->isVisible(), row.drives.isEmpty());
        EXPECT_EQ(scene.find("summary")->property("text").toString(), viewModel.summary());
        // The notice, when there is one, wraps within the panel.
        auto* notice = scene.find("notice");
        EXPECT_EQ(notice->isVisible(), !shown.isEmpty());
        EXPECT_EQ(notice->property("text").toString(), shown);
        EXPECT_LE(notice->width(), 300);
        // The repair action is looked up among the panel's items; only the "re-add" row has a
        // notRegistered drive, so only it should find one.
        EXPECT_EQ(
            QmlScene::search(panel, "action-repair", &QQuickItem::staticMetaObject) != nullptr,
            row.reAdd);
        scene.screenshot(QStringLiteral("TrayPanel-%1").arg(row.name));
        for (int index = 0; index < row.drives.size(); ++index) {
            auto* drive = scene.find(QStringLiteral("drive-%1").arg(index));
            auto* status = drive->findChild<QQuickItem*>("status");
            // A drive with no health entry gets a default-constructed Health from value(). The
            // expected status text is empty whenever HealthStyle::isHealthy says the health is
            // healthy.
            const QString text =
                HealthStyle::isHealthy(row.health.value(row.drives[index].domainIdentifier))
                    ? QString()
                    : row.health.value(row.drives[index].domainIdentifier).text();
            EXPECT_EQ(status->property("text").toString(), text);
            EXPECT_EQ(status->isVisible(), !text.isEmpty());
            // A status stays on one line, cut short rather than pushing the row wider.
            EXPECT_EQ(status->property("lineCount").toInt(), 1);
            EXPECT_LE(drive->width(), 300);
        }
        // In the long-status row the status reports itself truncated, and the drive row stays as
        // tall as a single action row, so it did not wrap to a second line.
        if (std::string(row.name) == "long-status") {
            auto* status = scene.find("drive-0")->findChild<QQuickItem*>("status");
            EXPECT_TRUE(status->property("truncated").toBool());
            EXPECT_EQ(scene.find("drive-0")->height(), scene.find("action-check")->height());
        }
    }
}

TEST(MenuBar, ThePanelsRowsAndActionsRespondToClicks) {
    AppModel model;
    MenuBarViewModel viewModel(model);
    const RuntimeConfig::Drive photos = namedDrive("Photos");
    model.setDrives({photos});
    // The drive is notRegistered so the panel shows the repair action that is clicked below.
    model.setHealth({{photos.domainIdentifier, Health::notRegistered()}});
    viewModel.setActive(true);
    QmlScene scene;
    ASSERT_NE(fixtures::loadShellView(scene, "MenuBarPanel",
                                      {{"viewModel", QVariant::fromValue(&viewModel)}}),
              nullptr);
    QSignalSpy open(&viewModel, &MenuBarViewModel::openMainWindowRequested);
    scene.click(scene.find("action-open"));
    EXPECT_EQ(open.count(), 1);

    scene.click(scene.find("action-repair"));
    EXPECT_TRUE(viewModel.confirmingRepair());
    EXPECT_TRUE(scene.find("confirmation")->isVisible());
    scene.screenshot("TrayPanel-confirming");
    QSignalSpy busy(&model, &AppModel::isBusyChanged);
    // The panel's cancel button closes the confirmation, and the busy spy afterwards shows no
    // repair began.
    scene.click(scene.find("cancelRepair"));
    EXPECT_FALSE(viewModel.confirmingRepair());
    EXPECT_FALSE(scene.find("confirmation")->isVisible());
    fixtures::settle();
    EXPECT_EQ(busy.count(), 0);
}

TEST(MenuBar, AHostileDriveNameShowsAsItIsAndFetchesNothing) {
    // A listener on a free local port detects any attempt to fetch a URL that names it.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // The drive name is image markup whose source is the listener. If any label rendered it as
    // rich text, the image load would open a connection to the listener.
    const QString hostile =
        QStringLiteral("<img src=\"http://127.0.0.1:%1/\">").arg(listener.serverPort());
    AppModel model;
    QmlScene scene;
    Shell::install(scene.engine());
    TrayController tray(model, scene.engine());
    model.setDrives({namedDrive(hostile)});
    // The same markup is used as the attention message, so the status line is checked as well as
    // the title.
    model.setHealth({{namedDrive(hostile).domainIdentifier, Health::attention(hostile)}});

    tray.showPanel();
    QQuickWindow* panel = tray.panel();
    ASSERT_NE(panel, nullptr);
    auto* row = QmlScene::find(*panel, "drive-0");
    ASSERT_NE(row, nullptr);
    // The title shows the markup characters unchanged, so the text was taken as plain text.
    EXPECT_EQ(row->findChild<QQuickItem*>("title")->property("text").toString(), hostile);
    EXPECT_EQ(row->findChild<QQuickItem*>("status")->property("text").toString(), hostile);
    QmlScene::screenshot(*panel, "TrayPanel-hostile-name");

    tray.menu().popup(QPoint(10, 10));
    const QStringList items = shown(tray.menu());
    // The name whole, the status (cut short to fit its column) as it is.
    EXPECT_TRUE(items.value(2).startsWith(hostile + QStringLiteral("\t<img src=\"http://")))
        << items.join(" | ").toStdString();
    tray.menu().hide();
    panel->hide();

    // Pending loads get a chance to run before checking that the listener received no connection.
    fixtures::settle();
    EXPECT_FALSE(listener.hasPendingConnections());
}

// Real drives, mounted, so each poll reaches its host.
using MenuBarFuse = fixtures::DomainTest;

TEST_F(MenuBarFuse, CheckForChangesPollsThePollersDrivesOneAfterAnotherInItsOrder) {
    // The test is skipped on machines where FUSE is unavailable.
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive first = fixtures::localDrive("First");
    const RuntimeConfig::Drive second = fixtures::localDrive("Second");
    writeRuntime({first, second});
    for (const RuntimeConfig::Drive& drive : {first, second}) {
        // Both domains are added and each add is awaited before the next, so both are mounted
        // before polling.
        runToCompletion(FileProviderManager::add(driveDomain(drive)));
    }
    AppModel model;
    model.setDrives({first, second});

    // The poller watches them in the other order. Its loops stop at once; their first signals,
    // already sent, land before the check.
    model.poller().start({second, first});
    model.poller().stop();
    ASSERT_TRUE(
        fixtures::processEventsUntil([&] { return model.poller().lastPolled().size() == 2; }));

    QStringList polled;
    // The snapshot taken before the check lets the handler spot which entries changed.
    auto previous = model.poller().lastPolled();
    // On each change, any key whose value differs from the snapshot is recorded, then the snapshot
    // moves forward. The recorded keys therefore give the order in which drives were polled.
    QObject::connect(&model.poller(), &ChangePoller::lastPolledChanged, [&] {
        const auto now = model.poller().lastPolled();
        for (auto entry = now.cbegin(); entry != now.cend(); ++entry) {
            if (previous.value(entry.key()) != entry.value()) {
                polled.append(entry.key());
            }
        }
        previous = now;
    });
    MenuBarViewModel viewModel(model);
    viewModel.trigger(MenuBarViewModel::checkAction);
    // The pass ends with the last drive's signal.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return polled.size() == 2; }));
    // The check follows the poller's order (second, first), not the model's drive order.
    EXPECT_EQ(polled, (QStringList{second.domainIdentifier, first.domainIdentifier}));
}

}  // namespace
}  // namespace zephrilon
