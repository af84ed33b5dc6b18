#include <gtest/gtest.h>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "../Design/Pixels.h"
#include "AccountsTesting.h"
#include "App/Accounts/Accounts.h"
#include "App/Accounts/AddDriveViewModel.h"
#include "App/Accounts/GoogleDriveWizardViewModel.h"
#include "App/Design/Theme.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "InstalledService.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/QmlScene.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

// The sheet over a real model, whose service (installed by the model's own controller, as the
// app does) holds the provider catalogue and the remotes the sheet creates.
class AddDriveSheetView : public fixtures::InstalledServiceTest {
protected:
    void SetUp() override {
        InstalledServiceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        model_.setProviders(
            AppModel::displayOrder(runToCompletion(serviceClient(QString())->providers())));

        // The scene fails the test on any warning logged while it lives: it starts once the
        // service (which warns of the file store this test uses) is up.
        scene_.emplace();
        Accounts::install(scene_->engine());
        sheet_ = scene_->load("Zephrilon.Accounts", "AddDriveSheet",
                              {{"model", QVariant::fromValue<QObject*>(&model_)}});
        ASSERT_NE(sheet_, nullptr);
        viewModel_ = sheet_->findChild<AddDriveViewModel*>();
        ASSERT_NE(viewModel_, nullptr);
    }

    void TearDown() override {
        scene_.reset();
        InstalledServiceTest::TearDown();
    }

    // The item, laid out and scrolled into the form's view first when it lies in the form.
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

    // Clicks the option's text field and types into it, after selecting what it holds.
    void type(const QString& option, const QString& text) {
        QQuickItem* field = shown("option-" + option);
        ASSERT_NE(field, nullptr) << option.toStdString();
        scene_->click(field->findChild<QQuickItem*>("entry"));
        QTest::keyClick(&scene_->window(), Qt::Key_A, Qt::ControlModifier);
        fixtures::keyClicks(scene_->window(), text);
    }

    void typeName(const QString& name) {
        scene_->click(shown("name"));
        QTest::keyClick(&scene_->window(), Qt::Key_A, Qt::ControlModifier);
        fixtures::keyClicks(scene_->window(), name);
    }

    QJsonObject remote(const QString& name) {
        const QByteArray reply =
            runToCompletion(serviceClient(QString())->post("config/get", {{"name", name}}));
        return QJsonDocument::fromJson(reply).object();
    }

    fixtures::OpenedURLs opened_;
    std::optional<fixtures::QmlScene> scene_;
    QQuickItem* sheet_ = nullptr;
    AddDriveViewModel* viewModel_ = nullptr;
};

TEST_F(AddDriveSheetView, TheListOfBackendsFiltersAsTheUserTypes) {
    EXPECT_EQ(sheet_->size(), QSizeF(640, 580));
    EXPECT_EQ(shown("title")->property("text"), "Add a drive");
    EXPECT_EQ(shown("subtitle")->property("text"),
              QString("%1 services and protocols to choose from.").arg(model_.providers().size()));
    auto* list = shown("backends");
    EXPECT_EQ(list->property("count").toInt(), model_.providers().size());
    scene_->screenshot("AddDriveSheet-backends");

    // The search field has the focus from the start.
    fixtures::keyClicks(scene_->window(), "STORAGE");
    EXPECT_EQ(viewModel_->search(), "STORAGE");
    EXPECT_EQ(list->property("count").toInt(), viewModel_->filteredProviders().size());
    EXPECT_GT(viewModel_->filteredProviders().size(), 2);
    scene_->screenshot("AddDriveSheet-backends-filtered");
    for (int n = 0; n < 7; ++n) {
        QTest::keyClick(&scene_->window(), Qt::Key_Backspace);
    }
    EXPECT_EQ(list->property("count").toInt(), model_.providers().size());

    // A row holds its title and name with 3 above and below.
    QQuickItem* row = shown("backend-s3");
    QQuickItem* title = row->findChild<QQuickItem*>("backendTitle");
    QQuickItem* name = row->findChild<QQuickItem*>("backendName");
    EXPECT_EQ(title->mapToItem(row, QPointF(0, 0)).y(), 3);
    EXPECT_EQ(row->height() - name->mapToItem(row, QPointF(0, name->height())).y(), 3);
}

TEST_F(AddDriveSheetView, AnS3DriveGetsThePresetsAndWhatWasTyped) {
    scene_->click(shown("backend-s3"));
    ASSERT_TRUE(viewModel_->configuring());
    EXPECT_EQ(shown("title")->property("text"), "Amazon S3 or compatible");
    EXPECT_EQ(viewModel_->fields()->values(), (OptionFieldsModel::Values{{"env_auth", "false"}}));
    EXPECT_TRUE(shown("guide")->findChild<QQuickItem*>("body")->isVisible());
    scene_->screenshot("AddDriveSheet-s3");

    // What is typed, then "Back" and the same backend again: the name and values start over.
    typeName("Scratch");
    type("provider", "Other");
    type("endpoint", "http://127.0.0.1:9");
    EXPECT_EQ(viewModel_->fields()->values().value("endpoint"), "http://127.0.0.1:9");
    scene_->click(shown("back"));
    EXPECT_FALSE(viewModel_->configuring());
    scene_->click(shown("backend-s3"));
    EXPECT_EQ(viewModel_->displayName(), "Amazon S3 or compatible");
    EXPECT_EQ(viewModel_->fields()->values(), (OptionFieldsModel::Values{{"env_auth", "false"}}));

    // The secondary options fold out under "More options".
    auto* more = shown("moreOptions");
    ASSERT_TRUE(more->isVisible());
    EXPECT_EQ(more->findChild<QQuickItem*>("title")->property("text"), "More options");
    scene_->click(more);
    EXPECT_TRUE(viewModel_->fields()->expanded());
    EXPECT_EQ(more->findChild<QQuickItem*>("title")->property("text"), "Fewer options");
    auto* chevron = more->findChild<QQuickItem*>("chevron");
    EXPECT_TRUE(scene_->waitUntil([&] { return chevron->rotation() == 90; }));
    shown("moreOptions");
    scene_->screenshot("AddDriveSheet-s3-more-options");

    // A name of spaces is no name; a busy model holds the button back.
    auto* add = shown("add");
    typeName("   ");
    EXPECT_FALSE(add->isEnabled());
    typeName("Backups");
    EXPECT_TRUE(add->isEnabled());
    model_.setBusy(true);
    EXPECT_FALSE(add->isEnabled());
    model_.setBusy(false);

    type("provider", "Other");
    type("endpoint", "http://127.0.0.1:9");
    QSignalSpy done(sheet_, SIGNAL(done()));
    // Nothing serves the endpoint, and rclone retries it for longer than a request may be
    // silent: the add's first listing gives up once that limit passes, shortened here.
    const std::chrono::milliseconds timeout = RcloneClient::transferTimeout();
    RcloneClient::setTransferTimeout(std::chrono::seconds(3));
    scene_->click(add);
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 120));
    RcloneClient::setTransferTimeout(timeout);
    EXPECT_EQ(remote("backups"), (QJsonObject{{"type", "s3"},
                                              {"provider", "Other"},
                                              {"env_auth", "false"},
                                              {"endpoint", "http://127.0.0.1:9"}}));
}

TEST_F(AddDriveSheetView, ReturnInTheNameAddsWithoutTheEmptiedPreset) {
    fixtures::keyClicks(scene_->window(), "ftp");
    scene_->click(shown("backend-ftp"));
    ASSERT_TRUE(viewModel_->configuring());
    EXPECT_FALSE(shown("guide")->findChild<QQuickItem*>("body")->isVisible());
    EXPECT_EQ(viewModel_->fields()->values().value("port"), "21");
    type("host", "127.0.0.1");
    scene_->click(shown("moreOptions"));
    auto* chevron = shown("moreOptions")->findChild<QQuickItem*>("chevron");
    EXPECT_TRUE(scene_->waitUntil([&] { return chevron->rotation() == 90; }));
    type("port", "");
    QTest::keyClick(&scene_->window(), Qt::Key_Backspace);
    EXPECT_EQ(viewModel_->fields()->values().value("port"), "");
    scene_->screenshot("AddDriveSheet-ftp");

    QSignalSpy done(sheet_, SIGNAL(done()));
    typeName("Files");
    QTest::keyClick(&scene_->window(), Qt::Key_Return);
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 120));
    const QJsonObject files = remote("files");
    SCOPED_TRACE(QJsonDocument(files).toJson().toStdString());
    EXPECT_EQ(files.value("type"), "ftp");
    EXPECT_EQ(files.value("host"), "127.0.0.1");
    EXPECT_FALSE(files.contains("port"));
    EXPECT_EQ(files.value("tls"), "false");
}

TEST_F(AddDriveSheetView, ABackendWithoutSecondaryOptionsHasNoMoreOptionsRow) {
    fixtures::keyClicks(scene_->window(), "alias");
    scene_->click(shown("backend-alias"));
    ASSERT_TRUE(viewModel_->configuring());
    EXPECT_EQ(viewModel_->fields()->secondaryCount(), 0);
    EXPECT_FALSE(shown("moreOptions")->isVisible());
    EXPECT_EQ(shown("guide")->findChild<QQuickItem*>("title")->property("text"),
              "Where to get these details");
    scene_->screenshot("AddDriveSheet-alias");

    // sftp: its guide starts folded.
    scene_->click(shown("back"));
    QTest::keyClick(&scene_->window(), Qt::Key_A, Qt::ControlModifier);
    fixtures::keyClicks(scene_->window(), "sftp");
    scene_->click(shown("backend-sftp"));
    EXPECT_FALSE(shown("guide")->findChild<QQuickItem*>("body")->isVisible());
    auto* chevron = shown("guide")->findChild<QQuickItem*>("chevron");
    EXPECT_TRUE(scene_->waitUntil([&] { return chevron->rotation() == 0; }));
    scene_->screenshot("AddDriveSheet-sftp");
}

using fixtures::focusedName;

// How strongly the accent rings the item.
double ringAt(const QImage& image, const QQuickItem* item) {
    return pixels::ringLeftOf(image, fixtures::sceneRect(item), Theme::accent());
}

// The keyboard alone adds a drive: the search, Return on the one backend it leaves, the name,
// Tab to the option, and from that last field Tab to "Add drive", ringed, which Space presses.
TEST_F(AddDriveSheetView, TheKeyboardAloneGoesFromTheSearchToAddDrive) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QSignalSpy done(sheet_, SIGNAL(done()));
    QQuickWindow& window = scene_->window();

    // Tab from the search rings the first backend; Backtab goes back.
    ASSERT_EQ(focusedName(window), "search");
    QTest::keyClick(&window, Qt::Key_Tab);
    const QString first = "backend-" + viewModel_->filteredProviders().first().name;
    EXPECT_EQ(focusedName(window), first);
    // The list clips its rows: their ring runs just inside the row's edge.
    const QImage backends = scene_->screenshot("AddDriveSheet-tab-backends");
    const QRect row = fixtures::sceneRect(shown(first));
    EXPECT_GE(pixels::strongestInk(backends, QRect(row.left() + 2, row.center().y() - 2, 2, 4),
                                   backends.pixelColor(row.left() + 8, row.center().y()),
                                   Theme::accent()),
              0.8);
    QTest::keyClick(&window, Qt::Key_Backtab);

    const struct {
        const char* typed;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* focused;
    } steps[] = {
        {"alias", Qt::Key_unknown, {}, "search"},
        // The search leaves one backend: Return opens it.
        {"", Qt::Key_Return, {}, "name"},
        {"", Qt::Key_A, Qt::ControlModifier, "name"},
        {"Photos", Qt::Key_unknown, {}, "name"},
        {"", Qt::Key_Tab, {}, "entry"},
        {"", Qt::Key_unknown, {}, "entry"},  // the folder, typed below
        // From the last field, the primary action first, then "Back" at the left.
        {"", Qt::Key_Tab, {}, "add"},
        {"", Qt::Key_Tab, {}, "back"},
        {"", Qt::Key_Backtab, {}, "add"},
    };
    int number = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++number));
        if (std::string(step.focused) == "entry" && step.key == Qt::Key_unknown) {
            fixtures::keyClicks(window, folder.path());
        } else {
            fixtures::keyClicks(window, QString::fromUtf8(step.typed));
        }
        if (step.key != Qt::Key_unknown) {
            QTest::keyClick(&window, step.key, step.modifiers);
        }
        EXPECT_EQ(focusedName(window), step.focused);
    }
    EXPECT_EQ(viewModel_->filteredProviders().size(), 1);
    EXPECT_EQ(viewModel_->displayName(), "Photos");
    QQuickItem* add = shown("add");
    ASSERT_TRUE(add->isEnabled());
    EXPECT_GE(ringAt(scene_->screenshot("AddDriveSheet-tab-add"), add), 0.8);
    // A click on the field takes the ring away.
    scene_->click(shown("option-remote")->findChild<QQuickItem*>("entry"));
    EXPECT_LT(ringAt(scene_->grab(), add), 0.2);
    QTest::keyClick(&window, Qt::Key_Tab);
    ASSERT_EQ(focusedName(window), "add");

    // Return presses the focused button, as Space does.
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 120));
    const QJsonObject photos = remote("photos");
    SCOPED_TRACE(QJsonDocument(photos).toJson().toStdString());
    EXPECT_EQ(photos.value("type"), "alias");
    EXPECT_EQ(photos.value("remote"), folder.path());
}

// Local Disk asks for its folder, and the sheet refuses what cannot work before sending
// anything: no folder, a blank name, a required option left empty.
TEST_F(AddDriveSheetView, LocalDiskAsksForItsFolderAndNothingIncompleteIsSent) {
    QSignalSpy done(sheet_, SIGNAL(done()));
    fixtures::keyClicks(scene_->window(), "local");
    scene_->click(shown("backend-local"));
    ASSERT_TRUE(viewModel_->configuring());
    EXPECT_TRUE(shown("folderSection")->isVisible());
    EXPECT_TRUE(shown("chooseFolder")->isVisible());
    EXPECT_FALSE(shown("add")->isEnabled());
    EXPECT_TRUE(shown("addHint")->isVisible());
    EXPECT_EQ(shown("addHint")->property("text"), "Choose the folder the drive shows.");
    scene_->screenshot("AddDriveSheet-local-disk");
    // Return in the name adds nothing.
    scene_->click(shown("name"));
    QTest::keyClick(&scene_->window(), Qt::Key_Return);
    scene_->click(shown("add"));

    scene_->click(shown("folder"));
    fixtures::keyClicks(scene_->window(), "/srv/photos");
    EXPECT_EQ(viewModel_->folder(), "/srv/photos");
    EXPECT_TRUE(shown("add")->isEnabled());
    EXPECT_FALSE(shown("addHint")->isVisible());
    scene_->screenshot("AddDriveSheet-local-disk-folder");

    // A name of only spaces.
    typeName("   ");
    EXPECT_FALSE(shown("add")->isEnabled());
    EXPECT_EQ(shown("addHint")->property("text"), "Give the drive a name.");
    QTest::keyClick(&scene_->window(), Qt::Key_Return);

    // Alias with its Remote left empty.
    scene_->click(shown("back"));
    QTest::keyClick(&scene_->window(), Qt::Key_A, Qt::ControlModifier);
    fixtures::keyClicks(scene_->window(), "alias");
    scene_->click(shown("backend-alias"));
    EXPECT_FALSE(shown("folderSection")->isVisible());
    EXPECT_FALSE(shown("add")->isEnabled());
    EXPECT_EQ(shown("addHint")->property("text"), "Fill in \u201cRemote\u201d to add the drive.");
    type("remote", "  ");
    EXPECT_FALSE(shown("add")->isEnabled());
    scene_->click(shown("add"));
    type("remote", "/srv/photos");
    EXPECT_TRUE(shown("add")->isEnabled());

    // Refused at once: nothing was started.
    EXPECT_EQ(done.count(), 0);
    EXPECT_FALSE(model_.isBusy());
    EXPECT_EQ(fixtures::remotes(), QStringList{});
}

// The folder the drives appear in is refused under the folder, with its reason, and nothing is
// sent; the chooser opens in the home folder with nothing chosen, so that no folder is taken
// because it came first.
TEST_F(AddDriveSheetView, TheDrivesOwnFolderIsRefusedAndTheChooserChoosesNothing) {
    ASSERT_TRUE(QDir().mkpath(Paths::cloudStorage()));
    fixtures::keyClicks(scene_->window(), "local");
    scene_->click(shown("backend-local"));
    ASSERT_TRUE(viewModel_->configuring());
    EXPECT_EQ(shown("folderNote")->property("text"),
              "The folder on this computer that the drive shows.");
    scene_->click(shown("folder"));
    fixtures::keyClicks(scene_->window(), "~/CloudStorage");
    EXPECT_FALSE(shown("add")->isEnabled());
    EXPECT_EQ(shown("addHint")->property("text"), "Choose another folder.");
    EXPECT_EQ(shown("folderNote")->property("text"),
              "This is ~/CloudStorage, where your drives appear: a drive over it would show your "
              "drives' files a second time.");
    scene_->screenshot("AddDriveSheet-mount-folder-refused");
    QTest::keyClick(&scene_->window(), Qt::Key_Return);
    scene_->click(shown("add"));
    EXPECT_TRUE(model_.drives().isEmpty());
    EXPECT_TRUE(remote("local-disk").isEmpty());

    QObject* chooser = sheet_->findChild<QObject*>("folderChooser");
    ASSERT_NE(chooser, nullptr);
    scene_->click(shown("chooseFolder"));
    EXPECT_TRUE(chooser->property("visible").toBool());
    EXPECT_EQ(chooser->property("currentFolder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
    EXPECT_EQ(chooser->property("selectedFolder").toUrl(), QUrl());
    // Qt's own chooser lists the home folder ("CloudStorage" first) with none of it marked.
    QQuickItem* list = fixtures::visualItem(scene_->window().contentItem(), "folderDialogListView");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return list->property("count").toInt() > 0; }));
    EXPECT_EQ(list->property("currentIndex"), -1);
    EXPECT_EQ(chooser->property("selectedFolder").toUrl(), QUrl());
    scene_->screenshot("AddDriveSheet-folder-chooser");
    QMetaObject::invokeMethod(chooser, "reject");
    EXPECT_EQ(viewModel_->folder(), "~/CloudStorage");
}

// Google Drive has a set-up of its own: a window-modal window over the sheet, made afresh each
// time it shows.
TEST_F(AddDriveSheetView, GoogleDriveSetsUpInAWindowOverTheSheet) {
    auto* window = sheet_->findChild<QQuickWindow*>("driveWizardWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    const auto wizard = [window]() -> GoogleDriveWizardViewModel* {
        QQuickItem* item = fixtures::visualItem(window->contentItem(), "driveWizard");
        return item ? item->findChild<GoogleDriveWizardViewModel*>() : nullptr;
    };
    EXPECT_EQ(wizard(), nullptr);

    fixtures::keyClicks(scene_->window(), "google drive");
    scene_->click(shown("backend-drive"));
    ASSERT_TRUE(viewModel_->showingDriveWizard());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->modality(), Qt::WindowModal);
    EXPECT_EQ(window->transientParent(), &scene_->window());
    EXPECT_EQ(window->title(), "Connect Google Drive");
    EXPECT_EQ(window->size(), QSize(580, 560));
    ASSERT_NE(wizard(), nullptr);
    wizard()->goOn();
    EXPECT_EQ(wizard()->step(), 1);

    // "Cancel" closes the window; the sheet stays at its list.
    wizard()->cancel();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(viewModel_->showingDriveWizard());
    EXPECT_FALSE(viewModel_->configuring());
    EXPECT_TRUE(scene_->waitUntil([&] { return wizard() == nullptr; }));

    scene_->click(shown("backend-drive"));
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(scene_->waitUntil([&] { return wizard() != nullptr; }));
    EXPECT_EQ(wizard()->step(), 0);
    // Closed by the window manager: the same as "Cancel".
    window->close();
    EXPECT_FALSE(viewModel_->showingDriveWizard());
    // So is Escape, as in every other sheet.
    scene_->click(shown("backend-drive"));
    ASSERT_TRUE(scene_->waitUntil([&] { return wizard() != nullptr; }));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(viewModel_->showingDriveWizard());
    EXPECT_FALSE(window->isVisible());
}

// Texts from rclone's catalogue are outside data: markup in them shows as it is.
TEST(MarkupView, CatalogueTextsShowLiterallyAndFetchNothing) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString marked = QString("<img src=\"http://127.0.0.1:%1/\">").arg(listener.serverPort());
    Provider::Option option = fixtures::option("marked");
    option.help = marked;
    option.examples = QList<Provider::Example>{{marked, marked}};
    AppModel model;
    model.setProviders({{"marked", marked, {option}}});

    fixtures::QmlScene scene;
    Accounts::install(scene.engine());
    QQuickItem* sheet = scene.load("Zephrilon.Accounts", "AddDriveSheet",
                                   {{"model", QVariant::fromValue<QObject*>(&model)}});
    ASSERT_NE(sheet, nullptr);
    scene.grab();
    QQuickItem* row = fixtures::visualItem(sheet, "backend-marked");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QQuickItem*>("backendTitle")->property("text"), marked);
    scene.click(row);
    scene.screenshot("AddDriveSheet-markup");
    EXPECT_EQ(scene.find("title")->property("text"), marked);
    EXPECT_EQ(scene.find("subtitle")->property("text"), marked);
    QQuickItem* field = fixtures::visualItem(sheet, "option-marked");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->findChild<QQuickItem*>("summary")->property("text"), marked);
    for (const char* name : {"title", "subtitle"}) {
        EXPECT_EQ(scene.find(name)->property("textFormat").toInt(), 0) << name;  // Text.PlainText
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(listener.hasPendingConnections());
}

}  // namespace
}  // namespace zephrilon
