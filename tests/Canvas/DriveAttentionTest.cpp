// Drives that cannot list, added through the model over the installed service and shown in a
// main window as the user sees them: each needs attention on its tile, in the headline and in
// the inspector, with rclone's own reason, until a later check lists it.

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <future>

#include "../Accounts/InstalledService.h"
#include "../Shell/ShellTesting.h"
#include "App/Canvas/InspectorViewModel.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveClient.h"
#include "App/Shell/CanvasViewModel.h"
#include "App/Shell/MenuBarViewModel.h"
#include "CanvasTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/FreePort.h"
#include "support/OpenedURLs.h"
#include "support/ServedFolder.h"
#include "support/VisualItems.h"

namespace zephrilon {
namespace {

using fixtures::QmlScene;

const Provider alias{"alias", "Alias for an existing remote", {}};
const Provider sftp{"sftp", "SSH/SFTP", {}};
const Health notReturning = Health::attention(QStringLiteral("Not returning files"));
const Health unreachable = Health::offline(QStringLiteral("Cannot reach the drive"));

QString textOf(const QQuickItem* item) {
    return item ? item->property("text").toString() : QStringLiteral("(no item)");
}

QString tileFooter(QmlScene& scene, int tile) {
    return textOf(
        scene.find(QStringLiteral("tile-%1").arg(tile))->findChild<QQuickItem*>("footerText"));
}

QString bannerDetail(QmlScene& scene) {
    return textOf(scene.find("banner")->findChild<QQuickItem*>("detail"));
}

class AttentionFuse : public fixtures::InstalledServiceTest {
protected:
    // Adds the drive through the model, as the add sheet does, and checks what it left: the
    // drive listed and needing attention, the advice with its reason, and no folder
    // opened in the file manager (it would give an error).
    void addUnlisting(const QString& name, const Provider& provider,
                      const QMap<QString, QString>& parameters, const QString& reason) {
        SCOPED_TRACE(name.toStdString());
        QStringList told;
        runToCompletion(model_.addAccount(provider, name, parameters,
                                          [&told](const QString& text) { told.append(text); }));
        ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
        const RuntimeConfig::Drive drive = model_.drives().last();
        ASSERT_EQ(drive.displayName, name);
        EXPECT_EQ(told, QStringList{"Checking that the drive answers\u2026"});
        EXPECT_EQ(model_.health().value(drive.domainIdentifier), notReturning);
        const auto issue = model_.listingIssue(drive.domainIdentifier);
        ASSERT_TRUE(issue.has_value());
        // A refused sign-in is said in a sentence of its own; anything else quotes rclone.
        if (reason.endsWith('.')) {
            EXPECT_EQ(issue->message, reason);
        } else {
            EXPECT_TRUE(
                issue->message.startsWith("The drive could not be listed. The drive answered: "))
                << issue->message.toStdString();
            EXPECT_TRUE(issue->message.contains(reason)) << issue->message.toStdString();
        }
        EXPECT_FALSE(issue->message.contains("Connected")) << issue->message.toStdString();
        EXPECT_FALSE(issue->message.contains("RcloneError")) << issue->message.toStdString();
        // The check counts as the drive's last one.
        EXPECT_TRUE(model_.poller().lastPolled().contains(drive.domainIdentifier));
        EXPECT_TRUE(opened_.urls.isEmpty());
    }

    fixtures::OpenedURLs opened_;
};

TEST_F(AttentionFuse, AnEmptyRemoteAndAClosedPortNeedAttentionWithRclonesReason) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const int closed = freeLoopbackPort();
    ASSERT_GT(closed, 0);
    ASSERT_NO_FATAL_FAILURE(
        addUnlisting("Empty", alias, {}, "alias can't point to an empty remote"));
    ASSERT_NO_FATAL_FAILURE(addUnlisting("Closed", sftp,
                                         {{"host", "127.0.0.1"},
                                          {"port", QString::number(closed)},
                                          {"user", "nobody"},
                                          {"pass", "secret"}},
                                         "connection refused"));

    fixtures::ShellOver shell(model_);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    shell.canvas.select(model_.drives().last().domainIdentifier);
    scene.grab();
    EXPECT_EQ(textOf(scene.find("headline")), "2 drives need attention");
    EXPECT_EQ(tileFooter(scene, 0), "Not returning files");
    EXPECT_EQ(tileFooter(scene, 1), "Not returning files");
    ASSERT_TRUE(scene.find("banner")->isVisible());
    EXPECT_EQ(bannerDetail(scene),
              model_.listingIssue(model_.drives().last().domainIdentifier)->message);
    scene.screenshot("MainWindow-drives-not-listing");
}

// The wrong password is mended in the edit sheet: saving checks the drive again, the warning
// goes, and a test then says that it passed.
TEST_F(AttentionFuse, AWrongPasswordNeedsAttentionUntilTheEditSheetMendsIt) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    model_.setProviders(
        AppModel::displayOrder(runToCompletion(serviceClient(QString())->providers())));
    QTemporaryDir folder;
    fixtures::writeFile(folder.filePath("notes.txt"), "kept notes");
    fixtures::ServedFolder server(fixtures::ServedFolder::Protocol::sftp, folder.path());
    QMap<QString, QString> parameters = server.remoteParameters();
    const QString password = parameters.value("pass");
    parameters.insert("pass", "not the password");
    ASSERT_NO_FATAL_FAILURE(
        addUnlisting("Server", sftp, parameters, "The user name or password was refused."));
    const RuntimeConfig::Drive drive = model_.drives().last();

    fixtures::ShellOver shell(model_);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    scene.grab();
    EXPECT_EQ(textOf(scene.find("headline")), "1 drive need attention");
    EXPECT_EQ(tileFooter(scene, 0), "Not returning files");
    ASSERT_TRUE(scene.find("banner")->isVisible());
    EXPECT_EQ(bannerDetail(scene), model_.listingIssue(drive.domainIdentifier)->message);
    EXPECT_EQ(textOf(scene.find("pill")->findChild<QQuickItem*>("text")), "Not returning files");
    EXPECT_EQ(textOf(scene.find("lastCheckedRow")->findChild<QQuickItem*>("value")), "Just now");
    EXPECT_FALSE(scene.find("testNote")->isVisible());
    scene.screenshot("MainWindow-wrong-password");

    // The edit sheet takes the right password; saving checks the drive again. (The panel's
    // buttons lie below the window here, under the banner: they are pressed through it.)
    shell.canvas.inspector()->edit();
    QQuickWindow* sheet = fixtures::shownWindow(scene, "editSheet");
    ASSERT_NE(sheet, nullptr);
    // The form shows once the drive's settings are in.
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return QmlScene::search(sheet, "option-pass", &QQuickItem::staticMetaObject); }, 60));
    QQuickItem* pass = QmlScene::find(*sheet, "option-pass")->findChild<QQuickItem*>("entry");
    fixtures::scrollIntoView(pass);
    scene.click(pass);
    fixtures::keyClicks(*sheet, password);
    scene.click(QmlScene::find(*sheet, "save"));
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return fixtures::noWindow(scene, "editSheet") && !model_.isBusy(); }, 60));
    EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return !model_.listingIssue(drive.domainIdentifier); }, 60));
    // (A poll sent before the drive listed may still end refused; the poll after it answers.)
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return model_.health().value(drive.domainIdentifier) == Health::ready(); }, 60));
    scene.grab();
    EXPECT_FALSE(scene.find("banner")->isVisible());
    EXPECT_EQ(textOf(scene.find("headline")), "1 connected \u00B7 everything healthy");

    // A test now passes, and says so.
    shell.canvas.inspector()->test();
    // The test ends after the drive's host was signalled, which may wait on the host.
    ASSERT_TRUE(
        fixtures::processEventsUntil([&] { return !shell.canvas.inspector()->testing(); }, 60));
    scene.grab();
    EXPECT_TRUE(scene.find("testNote")->isVisible());
    EXPECT_EQ(textOf(scene.find("testNote")), InspectorViewModel::passedNote());
    EXPECT_EQ(textOf(scene.find("lastCheckedRow")->findChild<QQuickItem*>("value")), "Just now");
    EXPECT_EQ(fixtures::readFile(fixtures::mountPointOf("Server") + "/notes.txt"), "kept notes");
    scene.screenshot("MainWindow-password-mended");
}

// A new drive is checked before it counts as healthy: a wrong password reads "Checking…" on its
// tile, in the headline and the inspector, never "Ready", until the check says what is wrong;
// each drive just added is the one selected, the second failing add too.
TEST_F(AttentionFuse, ADriveBeingCheckedReadsCheckingNeverReadyAndIsSelected) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir folder;
    fixtures::ServedFolder server(fixtures::ServedFolder::Protocol::sftp, folder.path());
    QMap<QString, QString> parameters = server.remoteParameters();
    parameters.insert("pass", "not the password");

    fixtures::ShellOver shell(model_);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    // Every reading of every drive's health while they are added.
    QList<std::pair<QString, Health>> seen;
    QObject watching;
    QObject::connect(&model_, &AppModel::healthChanged, &watching, [&] {
        for (auto it = model_.health().cbegin(); it != model_.health().cend(); ++it) {
            seen.append({it.key(), it.value()});
        }
    });
    // The drive just added is selected at once: the inspector shows its reading from then on,
    // so it has one already (none would read as ready).
    QObject::connect(&model_, &AppModel::driveAdded, &watching, [&](const QString& id) {
        seen.append({id, model_.health().value(id, Health::ready())});
    });

    const struct {
        QString name;
        QString headline;
    } adds[] = {
        {"Server", "1 connected \u00B7 checking 1 drive"},
        // The first needs attention by now.
        {"Server Two", "1 drive need attention"},
    };
    for (int index = 0; index < 2; ++index) {
        SCOPED_TRACE(adds[index].name.toStdString());
        const QString id = "app.zephrilon." + AppModel::remoteName(adds[index].name, {});
        QCoro::Task<void> adding = model_.addAccount(sftp, adds[index].name, parameters);
        ASSERT_TRUE(fixtures::processEventsUntil(
            [&] { return model_.health().value(id) == Health::checking(); }, 30));
        EXPECT_EQ(shell.canvas.selectedIdentifier(), id);
        scene.grab();
        EXPECT_EQ(tileFooter(scene, index), "Checking\u2026");
        EXPECT_EQ(textOf(scene.find("headline")), adds[index].headline);
        EXPECT_EQ(textOf(scene.find("pill")->findChild<QQuickItem*>("text")), "Checking\u2026");
        scene.screenshot(QStringLiteral("MainWindow-checking-%1").arg(index + 1));
        ASSERT_TRUE(fixtures::processEventsUntil([&] { return !model_.isBusy(); }, 60));
        EXPECT_EQ(model_.health().value(id), notReturning);
        EXPECT_EQ(shell.canvas.selectedIdentifier(), id);
    }
    EXPECT_FALSE(seen.isEmpty());
    for (const auto& [id, health] : std::as_const(seen)) {
        EXPECT_NE(health, Health::ready()) << id.toStdString();
    }
}

// The server behind a drive stops: read through the mount, the drive reads "Cannot reach the
// drive" on its tile, in the headline, the inspector and the tray; started again, it is ready
// within one poll with nothing pressed.
TEST_F(AttentionFuse, ADriveWhoseServerStopsCannotBeReachedUntilItAnswersAgain) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir folder;
    fixtures::writeFile(folder.filePath("notes.txt"), "kept notes");
    fixtures::ServedFolder server(fixtures::ServedFolder::Protocol::sftp, folder.path());
    runToCompletion(model_.addAccount(sftp, "Server", server.remoteParameters()));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    const QString id = model_.drives().last().domainIdentifier;
    ASSERT_EQ(model_.health().value(id), Health::ready());

    fixtures::ShellOver shell(model_);
    QmlScene& scene = shell.scene;
    ASSERT_NE(fixtures::loadCanvas(scene, shell.canvas, shell.menu), nullptr);
    MenuBarViewModel tray(model_);
    tray.setActive(true);
    // The tray's panel as it opens now: its drive row's status, and its picture.
    const auto trayStatus = [&](const QString& screenshot) {
        QmlScene trayScene;
        if (!fixtures::loadShellView(trayScene, "MenuBarPanel",
                                     {{"viewModel", QVariant::fromValue(&tray)}})) {
            return QStringLiteral("(no panel)");
        }
        trayScene.screenshot(screenshot);
        return textOf(trayScene.find("drive-0")->findChild<QQuickItem*>("status"));
    };

    server.stop();
    // A read of a file not yet on this computer, on a thread of its own: the app's loop runs on.
    const QString notes = fixtures::mountPointOf("Server") + "/notes.txt";
    std::future<bool> read = std::async(std::launch::async, [notes] {
        QFile file(notes);
        return file.open(QIODevice::ReadOnly) && file.readAll() == "kept notes";
    });
    ASSERT_TRUE(
        fixtures::processEventsUntil([&] { return model_.health().value(id) == unreachable; }, 10));
    EXPECT_FALSE(read.get());
    scene.grab();
    EXPECT_EQ(textOf(scene.find("headline")), "1 drive need attention");
    EXPECT_EQ(tileFooter(scene, 0), "Cannot reach the drive");
    EXPECT_EQ(textOf(scene.find("pill")->findChild<QQuickItem*>("text")), "Cannot reach the drive");
    EXPECT_EQ(tray.summary(), "1 drive need attention");
    EXPECT_EQ(trayStatus("TrayPanel-drive-unreachable"), "Cannot reach the drive");
    EXPECT_EQ(HealthStyle::badgeSymbol(model_.health()), "externaldrive.badge.exclamationmark");
    scene.screenshot("MainWindow-drive-unreachable");

    ASSERT_TRUE(server.restart());
    const auto poll = ChangePoller::interval(QStringLiteral("sftp"));
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return model_.health().value(id) == Health::ready(); }, int(poll.count())));
    scene.grab();
    EXPECT_EQ(textOf(scene.find("headline")), "1 connected \u00B7 everything healthy");
    EXPECT_NE(tileFooter(scene, 0), "Cannot reach the drive");
    EXPECT_EQ(textOf(scene.find("pill")->findChild<QQuickItem*>("text")), "Ready");
    EXPECT_EQ(trayStatus("TrayPanel-drive-reachable-again"), "");
    EXPECT_EQ(HealthStyle::badgeSymbol(model_.health()), "externaldrive");
    scene.screenshot("MainWindow-drive-reachable-again");
    EXPECT_EQ(fixtures::readFile(notes), "kept notes");
}

// A drive others are built on goes only with them: the confirmation names them, and none is
// left over storage that is gone, to read "Ready" from what the service still holds, or to take
// a drive added later under the same name for its storage.
TEST_F(AttentionFuse, RemovingADriveOthersAreBuiltOnNamesThemAndRemovesThemToo) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir folder;
    fixtures::ServedFolder server(fixtures::ServedFolder::Protocol::sftp, folder.path());
    runToCompletion(model_.addAccount(sftp, "Server", server.remoteParameters()));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    const RuntimeConfig::Drive base = model_.drives().last();
    runToCompletion(model_.addAccount(alias, "Other", {{"remote", folder.path()}}));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    const RuntimeConfig::Drive other = model_.drives().last();
    runToCompletion(model_.addEncryptedDrive(base, "vault", "Vault", "correct horse", true));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    runToCompletion(serviceClient("vault:")->makeDirectory("Docs"));
    // An alias over the encrypted drive is built on the server too, by way of it.
    runToCompletion(model_.addAccount(alias, "Inside", {{"remote", "vault:Docs"}}));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    ASSERT_EQ(fixtures::remotes(), (QStringList{"inside", "other", "server", "vault"}));

    InspectorViewModel inspector(model_);
    inspector.setDrive(base);
    inspector.remove();
    ASSERT_TRUE(
        fixtures::processEventsUntil([&] { return !inspector.removalWarning().isEmpty(); }));
    EXPECT_EQ(inspector.removalWarning(),
              "Vault and Inside are built on this drive and are removed with it.");
    EXPECT_EQ(inspector.removalChoices(), (QStringList{"Remove All", "Cancel"}));
    // Cancel keeps them all.
    inspector.answerRemoval(1);
    EXPECT_EQ(model_.drives().size(), 4);

    inspector.remove();
    ASSERT_TRUE(
        fixtures::processEventsUntil([&] { return !inspector.removalWarning().isEmpty(); }));
    inspector.answerRemoval(0);
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return model_.drives().size() == 1 && !model_.isBusy(); }, 60));
    EXPECT_EQ(model_.drives(), QList{other});
    EXPECT_EQ(fixtures::remotes(), QStringList{"other"});
    for (const char* name : {"Server", "Vault", "Inside"}) {
        EXPECT_EQ(fixtures::mountsAt(fixtures::mountPointOf(name)), 0) << name;
    }
    EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();

    // A server added again under the same name is a drive of its own, under nothing else.
    runToCompletion(model_.addAccount(sftp, "Server", server.remoteParameters()));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    EXPECT_EQ(fixtures::remotes(), (QStringList{"other", "server"}));
    EXPECT_EQ(model_.drives().size(), 2);

    // Removing a drive nothing is built on asks nothing.
    inspector.setDrive(other);
    inspector.remove();
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return model_.drives().size() == 1 && !model_.isBusy(); }, 60));
    EXPECT_TRUE(inspector.removalWarning().isEmpty());
}

}  // namespace
}  // namespace zephrilon
