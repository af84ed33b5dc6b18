#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "AccountsTesting.h"
#include "App/Accounts/Accounts.h"
#include "App/Accounts/EncryptedDriveViewModel.h"
#include "App/Model/AppModel.h"
#include "InstalledService.h"
#include "Platform/Core/Async.h"
#include "Platform/Desktop/Keychain.h"
#include "support/QmlScene.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

// The sheet over a real model whose service (installed by the model's own controller) holds
// one drive over a folder of the test's.
class EncryptedDriveSheetView : public fixtures::InstalledServiceTest {
protected:
    void TearDown() override {
        scene_.reset();
        InstalledServiceTest::TearDown();
    }

    void open() {
        // The scene fails the test on any warning logged while it lives: it starts once the
        // service (which warns of the file store this test uses) is up.
        scene_.emplace();
        Accounts::install(scene_->engine());
        sheet_ = scene_->load("Zephrilon.Accounts", "EncryptedDriveSheet",
                              {{"model", QVariant::fromValue<QObject*>(&model_)}});
        ASSERT_NE(sheet_, nullptr);
        viewModel_ = sheet_->findChild<EncryptedDriveViewModel*>();
        ASSERT_NE(viewModel_, nullptr);
    }

    // The item, laid out and scrolled into the sheet's view.
    QQuickItem* item(const QString& objectName) {
        scene_->grab();
        QQuickItem* found = fixtures::visualItem(sheet_, objectName);
        EXPECT_NE(found, nullptr) << objectName.toStdString();
        fixtures::scrollIntoView(found);
        return found;
    }

    // Clicks the text field and types `text` after what it holds.
    void type(QQuickItem* field, const QString& text) {
        ASSERT_NE(field, nullptr);
        scene_->click(field);
        fixtures::keyClicks(scene_->window(), text);
    }

    fixtures::OpenedURLs opened_;
    std::optional<fixtures::QmlScene> scene_;
    QQuickItem* sheet_ = nullptr;
    EncryptedDriveViewModel* viewModel_ = nullptr;
};

TEST_F(EncryptedDriveSheetView, TypedTwiceTickedAndReturnCreatesTheDrive) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir folder;
    runToCompletion(model_.addAccount({"alias", "Alias", {}}, "Base", {{"remote", folder.path()}}));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();

    open();
    EXPECT_EQ(sheet_->size(), QSizeF(560, 640));
    QQuickItem* create = item("create");
    QQuickItem* message = item("message");
    EXPECT_EQ(item("drive")->property("displayText"), "Base");
    EXPECT_EQ(item("folder")->property("text"), "Encrypted");
    EXPECT_EQ(item("name")->property("text"), "Encrypted");
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(create->isEnabled());
    scene_->screenshot("EncryptedDriveSheet-empty");

    // "Show" reveals the first field only.
    QQuickItem* passphrase = item("passphrase");
    QQuickItem* confirmation = item("confirmation");
    QQuickItem* reveal = item("reveal");
    type(passphrase, "short");
    EXPECT_EQ(message->property("text"), "Use at least 8 characters.");
    scene_->click(reveal);
    EXPECT_EQ(passphrase->property("echoMode").toInt(), 0);    // TextInput.Normal
    EXPECT_EQ(confirmation->property("echoMode").toInt(), 2);  // TextInput.Password
    EXPECT_EQ(item("revealTitle")->property("text"), "Hide");
    type(passphrase, " but long");
    type(confirmation, "short but lung");
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->property("text"), "These do not match.");
    scene_->screenshot("EncryptedDriveSheet-mismatch");

    QTest::keyClick(&scene_->window(), Qt::Key_Backspace);
    QTest::keyClick(&scene_->window(), Qt::Key_Backspace);
    QTest::keyClick(&scene_->window(), Qt::Key_Backspace);
    fixtures::keyClicks(scene_->window(), "ong");
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(create->isEnabled());
    scene_->click(item("encryptNames"));
    EXPECT_EQ(item("explanation")->property("text"),
              "Names stay readable to your provider, which makes the folder easier to browse on "
              "their website.");
    scene_->click(item("acknowledged"));
    EXPECT_TRUE(create->isEnabled());
    QTest::qWait(500);  // the switch's and the box's animations, for the picture
    scene_->screenshot("EncryptedDriveSheet-ready");

    QSignalSpy done(sheet_, SIGNAL(done()));
    QTest::keyClick(&scene_->window(), Qt::Key_Return);
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 60));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    ASSERT_EQ(model_.drives().size(), 2);
    EXPECT_EQ(model_.drives()[1], (RuntimeConfig::Drive{"app.zephrilon.encrypted", "Encrypted",
                                                        "encrypted:", "crypt"}));
    const QMap<QString, QString> stored = runToCompletion(model_.settings(model_.drives()[1]));
    EXPECT_EQ(stored.value("remote"), "base:Encrypted");
    EXPECT_EQ(stored.value("filename_encryption"), "off");
    // An obscured value may begin with "-": after "--" it is never read as a flag.
    EXPECT_EQ(fixtures::runProgram("rclone", {"reveal", "--", stored.value("password")}).output,
              "short but long\n");
}

// The sheet over `model`, which no service backs.
QQuickItem* loadSheet(fixtures::QmlScene& scene, AppModel& model, QSize size = {}) {
    Accounts::install(scene.engine());
    return scene.load("Zephrilon.Accounts", "EncryptedDriveSheet",
                      {{"model", QVariant::fromValue<QObject*>(&model)}}, size);
}

// In a window too short for the whole form, Tab brings each field it reaches into view.
TEST(EncryptedDriveView, TabKeepsTheFieldItReachesInView) {
    Keychain::usesFileStore();  // its choice logs a warning; not the scene's
    AppModel model;
    model.setDrives({{"app.zephrilon.base", "Base", "base:", "alias"}});
    fixtures::QmlScene scene;
    ASSERT_NE(loadSheet(scene, model, {560, 320}), nullptr);
    scene.window().requestActivate();
    ASSERT_TRUE(scene.waitUntil([&] { return QGuiApplication::focusWindow() == &scene.window(); }));
    auto* flickable = scene.find("form")->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flickable, nullptr);
    auto* content = flickable->property("contentItem").value<QQuickItem*>();

    QSet<QQuickItem*> reached;
    qreal furthest = 0;
    for (int press = 0; press < 12; ++press) {
        QTest::keyClick(&scene.window(), Qt::Key_Tab);
        QQuickItem* focused = scene.window().activeFocusItem();
        if (!focused || !content->isAncestorOf(focused)) {
            continue;
        }
        reached.insert(focused);
        const QRectF shown =
            focused->mapRectToItem(flickable, QRectF(0, 0, focused->width(), focused->height()));
        EXPECT_GE(shown.top(), 0) << focused->objectName().toStdString();
        EXPECT_LE(shown.bottom(), flickable->height()) << focused->objectName().toStdString();
        furthest = std::max(furthest, flickable->property("contentY").toReal());
    }
    EXPECT_GE(reached.size(), 4);
    // Some of them lay below the first view.
    EXPECT_GT(furthest, 0);
    scene.screenshot("EncryptedDriveSheet-tabbed");
}

// Without a drive to build on, or with a drive whose name is markup.
TEST(EncryptedDriveView, WithoutABaseOnlyTheAdviceShowsAndMarkupStaysText) {
    Keychain::usesFileStore();  // its choice logs a warning; not the scene's
    AppModel model;
    model.setDrives({{"app.zephrilon.vault", "Vault", "vault:", "crypt"}});
    fixtures::QmlScene scene;
    QQuickItem* sheet = loadSheet(scene, model);
    ASSERT_NE(sheet, nullptr);
    scene.grab();
    EXPECT_TRUE(scene.find("noBase")->isVisible());
    EXPECT_EQ(scene.find("noBase")->property("text"),
              "Connect a drive first \u2014 an encrypted drive is a folder on one you already "
              "have.");
    EXPECT_FALSE(scene.find("drive")->isVisible());
    EXPECT_FALSE(scene.find("folder")->isVisible());
    // "Create" is there, and disabled: nothing can be made yet.
    EXPECT_TRUE(scene.find("create")->isVisible());
    EXPECT_FALSE(scene.find("create")->isEnabled());
    EXPECT_TRUE(scene.find("cancel")->isVisible());
    scene.screenshot("EncryptedDriveSheet-no-base");

    // A drive named in markup, in the picker and its list.
    model.setDrives({{"app.zephrilon.b-x-b", "<b>x</b>", "b-x-b:", "alias"}});
    QQuickItem* picker = scene.find("drive");
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->property("displayText"), "<b>x</b>");
    scene.grab();
    scene.click(picker);
    QQuickItem* row = nullptr;
    ASSERT_TRUE(scene.waitUntil([&] {
        row = fixtures::visualItem(scene.window().contentItem(), "baseName");
        return row && row->isVisible();
    }));
    EXPECT_EQ(row->property("text"), "<b>x</b>");
    EXPECT_EQ(row->property("textFormat").toInt(), 0);  // Text.PlainText
    scene.screenshot("EncryptedDriveSheet-markup");
}

}  // namespace
}  // namespace zephrilon
