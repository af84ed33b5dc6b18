#include <gtest/gtest.h>
#include <QSignalSpy>

#include "../Accounts/AccountsTesting.h"
#include "../Accounts/InstalledService.h"
#include "App/Accounts/Accounts.h"
#include "App/Accounts/AddDriveViewModel.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "SignInTesting.h"
#include "support/QmlScene.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

// The add sheet over a model whose own controller installed the service, as in the app.
class AddDriveSignInView : public fixtures::InstalledServiceTest {
protected:
    void SetUp() override {
        if (fixtures::networkIsolationFailure()) {
            return;
        }
        InstalledServiceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        model_.setProviders(
            AppModel::displayOrder(runToCompletion(serviceClient(QString())->providers())));
        scene_.emplace();
        Accounts::install(scene_->engine());
        sheet_ = scene_->load("Zephrilon.Accounts", "AddDriveSheet",
                              {{"model", QVariant::fromValue<QObject*>(&model_)}});
        ASSERT_NE(sheet_, nullptr);
    }

    void TearDown() override {
        scene_.reset();
        if (!fixtures::networkIsolationFailure()) {
            InstalledServiceTest::TearDown();
        }
    }

    fixtures::Browser browser_;
    std::optional<fixtures::QmlScene> scene_;
    QQuickItem* sheet_ = nullptr;
};

TEST_F(AddDriveSignInView, DropboxSignsInInTheBrowserAndKeepsItsToken) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    fixtures::FakeOAuthServer dropbox("dropbox");
    QString shown;
    browser_.onSignInLink = [&](const QUrl& link) {
        scene_->grab();
        QQuickItem* status = fixtures::visualItem(sheet_, "status");
        if (status && status->isVisible()) {
            shown = status->property("text").toString();
        }
        scene_->screenshot("AddDriveSheet-signing-in");
        browser_.signIn(link);
    };

    fixtures::keyClicks(scene_->window(), "dropbox");
    scene_->grab();
    scene_->click(fixtures::visualItem(sheet_, "backend-dropbox"));
    auto* sheet = sheet_->findChild<AddDriveViewModel*>();
    ASSERT_TRUE(sheet->configuring());
    EXPECT_EQ(sheet->displayName(), "Dropbox");
    QSignalSpy done(sheet_, SIGNAL(done()));
    scene_->grab();
    scene_->click(fixtures::visualItem(sheet_, "add"));
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 180));

    EXPECT_EQ(shown, "Opening your browser to sign in\u2026");
    ASSERT_EQ(browser_.signInLinks().size(), 1);
    ASSERT_EQ(dropbox.tokenRequests().size(), 1);
    const auto settings = runToCompletion(serviceClient(QString())->remoteSettings("dropbox"));
    EXPECT_EQ(settings.value("type"), "dropbox");
    EXPECT_TRUE(settings.value("token").contains(fixtures::FakeOAuthServer::accessToken))
        << settings.value("token").toStdString();
    EXPECT_TRUE(fixtures::signInChildren().isEmpty());
    EXPECT_TRUE(fixtures::signInPortIsFree());
}

}  // namespace
}  // namespace zephrilon
