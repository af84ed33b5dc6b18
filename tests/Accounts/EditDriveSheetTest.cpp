#include <gtest/gtest.h>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AccountsTesting.h"
#include "App/Accounts/Accounts.h"
#include "App/Accounts/EditDriveViewModel.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "InstalledService.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/CountingProxy.h"
#include "support/QmlScene.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::mountPointOf;

const QString secret = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
const QString savedPlaceholder = QStringLiteral("Saved \u2014 type a new one to replace it");

// The sheet over a real model whose service (installed by the model's own controller) holds the
// provider catalogue and the drives' remotes.
class EditDriveSheetView : public fixtures::InstalledServiceTest {
protected:
    void SetUp() override {
        InstalledServiceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        model_.setProviders(
            AppModel::displayOrder(runToCompletion(serviceClient(QString())->providers())));
    }

    void TearDown() override {
        scene_.reset();
        InstalledServiceTest::TearDown();
    }

    // Shows the sheet for the drive; its settings start loading at once.
    void open(const RuntimeConfig::Drive& drive) {
        // The scene fails the test on any warning logged while it lives: it starts once the
        // service (which warns of the file store this test uses) is up.
        scene_.emplace();
        Accounts::install(scene_->engine());
        sheet_ = scene_->load("Zephrilon.Accounts", "EditDriveSheet",
                              {{"model", QVariant::fromValue<QObject*>(&model_)},
                               {"domainIdentifier", drive.domainIdentifier}});
        ASSERT_NE(sheet_, nullptr);
        viewModel_ = sheet_->findChild<EditDriveViewModel*>();
        ASSERT_NE(viewModel_, nullptr);
    }

    void waitForTheForm() {
        ASSERT_TRUE(scene_->waitUntil([&] { return !viewModel_->loading(); }));
    }

    // The item, laid out and scrolled into the form's view.
    QQuickItem* shown(const QString& objectName) {
        scene_->grab();
        QQuickItem* item = fixtures::visualItem(sheet_, objectName);
        if (!item) {
            ADD_FAILURE() << "no item named " << objectName.toStdString();
            return nullptr;
        }
        fixtures::scrollIntoView(item);
        return item;
    }

    QQuickItem* entry(const QString& option) {
        QQuickItem* field = shown("option-" + option);
        return field ? field->findChild<QQuickItem*>("entry") : nullptr;
    }

    // Clicks the field and replaces what it holds with `text`.
    void type(QQuickItem* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        scene_->click(field);
        QTest::keyClick(&scene_->window(), Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) {
            QTest::keyClick(&scene_->window(), Qt::Key_Backspace);
        }
        fixtures::keyClicks(scene_->window(), text);
    }

    // Saves with a click and waits for the sheet to end.
    void save() {
        QSignalSpy done(sheet_, SIGNAL(done()));
        scene_->click(shown("save"));
        ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 60));
    }

    static QMap<QString, QString> stored(const QString& remote) {
        const QByteArray reply =
            runToCompletion(serviceClient(QString())->post("config/get", {{"name", remote}}));
        QMap<QString, QString> settings;
        const QJsonObject object = QJsonDocument::fromJson(reply).object();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            settings.insert(it.key(), it.value().toString());
        }
        return settings;
    }

    // An s3 drive whose endpoint is a loopback port nothing serves, listed in the model; it is
    // not mounted.
    RuntimeConfig::Drive listBackups() {
        const RuntimeConfig::Drive backups{"app.zephrilon.backups", "Backups", "backups:", "s3"};
        runToCompletion(serviceClient(QString())->createRemote("backups", "s3",
                                                               {{"provider", "Other"},
                                                                {"access_key_id", "AKIAEXAMPLE"},
                                                                {"secret_access_key", secret},
                                                                {"endpoint", "http://127.0.0.1:9"},
                                                                {"region", "us-east-1"}}));
        model_.setDrives({backups});
        return backups;
    }

    fixtures::OpenedURLs opened_;
    std::optional<fixtures::QmlScene> scene_;
    QQuickItem* sheet_ = nullptr;
    EditDriveViewModel* viewModel_ = nullptr;
};

TEST_F(EditDriveSheetView, AStoredSecretStaysOutAndOnlyWhatChangedIsWritten) {
    const RuntimeConfig::Drive backups = listBackups();
    QMap<QString, QString> expected = stored("backups");

    // The service held while the sheet opens, so its loading state is what shows.
    freeze();
    open(backups);
    EXPECT_TRUE(viewModel_->loading());
    EXPECT_TRUE(shown("loading")->isVisible());
    scene_->screenshot("EditDriveSheet-loading");
    thaw();
    waitForTheForm();
    EXPECT_EQ(sheet_->size(), QSizeF(640, 580));
    EXPECT_EQ(shown("title")->property("text"), "Edit drive");
    EXPECT_EQ(shown("backend")->property("text"), "s3");
    EXPECT_EQ(shown("name")->property("text"), "Backups");
    EXPECT_FALSE(shown("renameWarning")->isVisible());
    EXPECT_EQ(entry("endpoint")->property("text"), "http://127.0.0.1:9");
    EXPECT_EQ(entry("access_key_id")->property("text"), "AKIAEXAMPLE");

    // The secret's field is empty and says one is saved; nothing of it is held.
    QQuickItem* secretField = entry("secret_access_key");
    ASSERT_NE(secretField, nullptr);
    EXPECT_EQ(secretField->property("text"), "");
    EXPECT_EQ(secretField->property("placeholderText"), savedPlaceholder);
    EXPECT_EQ(viewModel_->storedSecrets(), QSet<QString>{"secret_access_key"});
    OptionFieldsModel& fields = *viewModel_->fields();
    for (int row = 0; row < fields.rowCount(); ++row) {
        for (const int role : fields.roleNames().keys()) {
            EXPECT_FALSE(fields.data(fields.index(row), role).toString().contains(secret));
        }
    }
    EXPECT_FALSE(QStringList(fields.values().values()).join('\n').contains(secret));
    shown("name");
    scene_->screenshot("EditDriveSheet-secret");

    // One field changed, one emptied: the first alone is written, the second stays.
    type(entry("access_key_id"), "AKIANEWEXAMPLE");
    type(entry("endpoint"), "");
    EXPECT_EQ(viewModel_->changes(), (QMap<QString, QString>{{"access_key_id", "AKIANEWEXAMPLE"}}));
    save();
    expected.insert("access_key_id", "AKIANEWEXAMPLE");
    EXPECT_EQ(stored("backups"), expected);

    // A new secret typed is written as typed.
    open(backups);
    waitForTheForm();
    type(entry("secret_access_key"), "NEWSECRETKEY");
    save();
    expected.insert("secret_access_key", "NEWSECRETKEY");
    EXPECT_EQ(stored("backups"), expected);
}

// A save the service carries out but does not answer in time: the sheet says it is saving,
// then that the change may not have been made, and shows what the drive has now.
TEST_F(EditDriveSheetView, ASaveLeftUnansweredSaysSoAndShowsWhatIsSet) {
    using namespace std::chrono_literals;
    const RuntimeConfig::Drive backups = listBackups();
    // The app reaches the service through a relay that can hold back a reply.
    RuntimeConfig config = *RuntimeConfig::readDefault();
    fixtures::CountingProxy relay(config.endpoint.port);
    ASSERT_GT(relay.port(), 0);
    config.endpoint.port = relay.port();
    config.write(*RuntimeConfig::defaultURL());

    open(backups);
    waitForTheForm();
    type(entry("endpoint"), "http://127.0.0.1:10");
    RcloneClient::setTransferTimeout(1500ms);
    relay.withholdReplyTo("POST /config/update ");
    QSignalSpy done(sheet_, SIGNAL(done()));
    scene_->click(shown("save"));
    EXPECT_TRUE(viewModel_->saving());
    EXPECT_TRUE(shown("saving")->isVisible());
    EXPECT_EQ(shown("saving")->property("text"), "Saving\u2026");
    EXPECT_FALSE(shown("save")->isEnabled());
    scene_->screenshot("EditDriveSheet-saving");

    const bool settled =
        fixtures::processEventsUntil([&] { return !viewModel_->note().isEmpty(); }, 30);
    RcloneClient::setTransferTimeout(60s);
    ASSERT_TRUE(settled);
    EXPECT_EQ(done.count(), 0);
    EXPECT_FALSE(viewModel_->saving());
    EXPECT_FALSE(model_.lastError());
    EXPECT_EQ(viewModel_->note(),
              "The background service did not answer in time, so the change may not have been "
              "made. The settings below are the drive's, read again.");
    EXPECT_TRUE(shown("note")->isVisible());
    // It was made: the form shows it as the drive's own, with nothing left to send.
    EXPECT_EQ(stored("backups").value("endpoint"), "http://127.0.0.1:10");
    EXPECT_EQ(entry("endpoint")->property("text"), "http://127.0.0.1:10");
    EXPECT_EQ(viewModel_->changes(), (QMap<QString, QString>{}));
    EXPECT_TRUE(shown("save")->isEnabled());
    scene_->screenshot("EditDriveSheet-save-unanswered");
}

TEST_F(EditDriveSheetView, ANewNameWarnsAndReturnRenames) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir folder;
    runToCompletion(model_.addAccount({"alias", "Alias", {}}, "Work", {{"remote", folder.path()}}));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    const RuntimeConfig::Drive work = model_.drives().value(0);
    const QMap<QString, QString> settings = stored("work");

    open(work);
    waitForTheForm();
    QQuickItem* warning = shown("renameWarning");
    type(shown("name"), "Home");
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->property("text"), viewModel_->renameWarning());
    scene_->screenshot("EditDriveSheet-rename");
    type(shown("name"), "Work");
    EXPECT_FALSE(warning->isVisible());

    // Busy, the sheet waits.
    model_.setBusy(true);
    EXPECT_FALSE(shown("save")->isEnabled());
    model_.setBusy(false);
    EXPECT_TRUE(shown("save")->isEnabled());

    type(shown("name"), "Home");
    QSignalSpy done(sheet_, SIGNAL(done()));
    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    QTest::keyClick(&scene_->window(), Qt::Key_Return);
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 60));
    EXPECT_EQ(busy.count(), 2);  // the rename alone: nothing else changed
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    EXPECT_EQ(model_.drives().value(0).displayName, "Home");
    EXPECT_EQ(fixtures::mountsAt(mountPointOf("Home")), 1);
    EXPECT_EQ(stored("work"), settings);
}

TEST_F(EditDriveSheetView, SavingAnEncryptedDriveUnchangedKeepsItsKey) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir folder;
    runToCompletion(model_.addAccount({"alias", "Alias", {}}, "Base", {{"remote", folder.path()}}));
    runToCompletion(
        model_.addEncryptedDrive(model_.drives().value(0), "Vault", "Vault", "a passphrase", true));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    const RuntimeConfig::Drive vault = model_.drives().value(1);
    fixtures::writeFile(mountPointOf("Vault") + "/notes.txt", "written before the edit");
    const QMap<QString, QString> settings = stored("vault");

    open(vault);
    waitForTheForm();
    EXPECT_EQ(entry("password")->property("text"), "");
    EXPECT_EQ(entry("password")->property("placeholderText"), savedPlaceholder);
    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    save();
    EXPECT_EQ(busy.count(), 0);
    EXPECT_EQ(stored("vault"), settings);
    QStringList names;
    for (const RcloneEntry& listed :
         runToCompletion(RcloneClient(*driveClient(vault)).list(QString()))) {
        names.append(listed.name);
    }
    EXPECT_EQ(names, QStringList{"notes.txt"});
}

// The drive went before the sheet could open: it says so instead of loading for ever, and
// nothing can be saved.
TEST(GoneDriveView, TheSheetSaysTheDriveIsNoLongerThere) {
    AppModel model;
    model.setDrives({{"app.zephrilon.other", "Other", "other:", "s3"}});
    fixtures::QmlScene scene;
    Accounts::install(scene.engine());
    QQuickItem* sheet = scene.load("Zephrilon.Accounts", "EditDriveSheet",
                                   {{"model", QVariant::fromValue<QObject*>(&model)},
                                    {"domainIdentifier", "app.zephrilon.gone"}});
    ASSERT_NE(sheet, nullptr);
    auto* viewModel = sheet->findChild<EditDriveViewModel*>();
    ASSERT_TRUE(scene.waitUntil([&] { return !viewModel->loading(); }));
    scene.screenshot("EditDriveSheet-drive-gone");
    EXPECT_TRUE(viewModel->gone());
    EXPECT_TRUE(scene.find("gone")->isVisible());
    EXPECT_FALSE(scene.find("loading")->isVisible());
    EXPECT_FALSE(scene.find("form")->isVisible());
    EXPECT_FALSE(fixtures::visualItem(sheet, "save")->isEnabled());
    QSignalSpy done(sheet, SIGNAL(done()));
    scene.click(fixtures::visualItem(sheet, "cancel"));
    EXPECT_EQ(done.count(), 1);
}

// Names from outside show as they are.
TEST(MarkupView, ADrivesNameAndBackendShowLiterally) {
    const RuntimeConfig::Drive marked{"app.zephrilon.b-x-b", "<b>x</b>", "b-x-b:", "<i>s3</i>"};
    AppModel model;
    model.setDrives({marked});
    fixtures::QmlScene scene;
    Accounts::install(scene.engine());
    QQuickItem* sheet = scene.load("Zephrilon.Accounts", "EditDriveSheet",
                                   {{"model", QVariant::fromValue<QObject*>(&model)},
                                    {"domainIdentifier", marked.domainIdentifier}});
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(
        scene.waitUntil([&] { return !sheet->findChild<EditDriveViewModel*>()->loading(); }));
    scene.screenshot("EditDriveSheet-markup");
    EXPECT_EQ(scene.find("backend")->property("text"), "<i>s3</i>");
    EXPECT_EQ(scene.find("backend")->property("textFormat").toInt(), 0);  // Text.PlainText
    EXPECT_EQ(fixtures::visualItem(sheet, "name")->property("text"), "<b>x</b>");
    EXPECT_FALSE(fixtures::visualItem(sheet, "option-region"));
}

}  // namespace
}  // namespace zephrilon
