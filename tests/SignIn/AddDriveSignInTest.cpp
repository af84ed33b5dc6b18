/*
 * Tests the add-drive sheet signing in to Dropbox through the browser, over a service the model's
 * own controller installed. SetUp loads the service's providers into the model in display order,
 * then loads the AddDriveSheet QML with that model. Each test types "dropbox", clicks the backend
 * and then "add", and waits for the sheet's `done`. One test runs the sign-in against a fake OAuth
 * server and checks the token kept in the remote's settings. The other holds port 53682 so the
 * sign-in cannot start, and checks that the error reads as a whole sentence.
 */
#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>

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
        // Without network isolation nothing is set up. TearDown checks the same condition, so the
        // base TearDown never runs without its SetUp.
        if (fixtures::networkIsolationFailure()) {
            return;
        }
        InstalledServiceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        model_.setProviders(
            AppModel::displayOrder(runToCompletion(serviceClient(QString())->providers())));
        // Built only once the service is up, and reset first in TearDown, so the sheet is gone
        // before the service is.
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
    // Runs when the link arrives, so it records the status text shown while the sign-in waits,
    // then completes the sign-in.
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
    // Dropbox is out of reach: the first listing fails as soon as a request may be silent no
    // longer, shortened here.
    const std::chrono::milliseconds timeout = RcloneClient::transferTimeout();
    RcloneClient::setTransferTimeout(std::chrono::seconds(8));
    scene_->click(fixtures::visualItem(sheet_, "add"));
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 180));
    RcloneClient::setTransferTimeout(timeout);

    EXPECT_EQ(shown, "Opening your browser to sign in\u2026");
    ASSERT_EQ(browser_.signInLinks().size(), 1);
    ASSERT_EQ(dropbox.tokenRequests().size(), 1);
    const auto settings = runToCompletion(serviceClient(QString())->remoteSettings("dropbox"));
    EXPECT_EQ(settings.value("type"), "dropbox");
    EXPECT_TRUE(settings.value("token").contains(fixtures::FakeOAuthServer::accessToken))
        << settings.value("token").toStdString();
    EXPECT_TRUE(fixtures::signInChildren().isEmpty());
    EXPECT_TRUE(fixtures::signInPortIsFree());
    // Added, but not listing: it needs attention and its folder is not opened.
    ASSERT_EQ(model_.drives().size(), 1);
    // The drive is kept even though it cannot list: its health is marked for attention.
    EXPECT_EQ(model_.health().value(model_.drives()[0].domainIdentifier),
              Health::attention("Not returning files"));
    EXPECT_EQ(browser_.opened().size(), 1);  // the sign-in
}

// A sign-in that cannot start: the alert's sentence is whole, not the sign-in's fragment.
TEST_F(AddDriveSignInView, ASignInThatFailsIsReportedInAWholeSentence) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    QTcpServer other;
    // Holds the port the sign-in returns to before "add" is clicked, so the sign-in fails at its
    // start.
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 53682));
    fixtures::keyClicks(scene_->window(), "dropbox");
    scene_->grab();
    scene_->click(fixtures::visualItem(sheet_, "backend-dropbox"));
    QSignalSpy done(sheet_, SIGNAL(done()));
    scene_->grab();
    // Declares the warning the failed add is expected to log.
    scene_->expectWarning(QRegularExpression("add account failed: another program"));
    scene_->click(fixtures::visualItem(sheet_, "add"));
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return done.count() == 1; }, 60));
    EXPECT_EQ(model_.lastError(),
              "Could not connect: another program is using 127.0.0.1:53682, where the sign-in "
              "returns.");
    EXPECT_TRUE(model_.drives().isEmpty());
    // Nothing was opened, since the sign-in never produced a link.
    EXPECT_TRUE(browser_.opened().isEmpty());
}

}  // namespace
}  // namespace zephrilon
