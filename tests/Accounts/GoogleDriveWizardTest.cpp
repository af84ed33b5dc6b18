/*
 * Tests the Google Drive set-up wizard. The first test covers its static reading of status text.
 * The rest load the QML sheet offscreen over an AppModel and drive it with clicks, keys and
 * view-model calls. They walk the three steps: the intro, a publishing confirmation, and the
 * client details with file import, console links and the redirect address. Each test checks items
 * looked up by name, along with their text, visibility and colour. The last test makes a
 * connection fail against an HttpStub that answers rclone's config calls, with a runtime config
 * pointing the app at it.
 */
#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "../Daemon/DaemonTestSupport.h"
#include "AccountsTesting.h"
#include "App/Accounts/Accounts.h"
#include "App/Accounts/GoogleDriveWizardViewModel.h"
#include "App/Design/Theme.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "support/HttpStub.h"
#include "support/QmlScene.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using Wizard = GoogleDriveWizardViewModel;

TEST(GoogleDriveWizard, AStatusIsAFailureOrMentionsTestingByItsWords) {
    const struct {
        const char* status;
        bool failure;
        bool testing;
    } cases[] = {
        {"Could not connect: Error 403: access_denied", true, true},
        {"Could not connect: ACCESS_DENIED", true, true},
        {"Could not connect: the sign-in was cancelled.", true, false},
        {"Connected, but access was refused. Error 403.", false, true},
        {"Access_Denied by the provider", false, true},
        {"Connected.", false, false},
        {"could not connect: lower case", false, false},
        {"Opening your browser to sign in to Google\u2026", false, false},
    };
    // The rows show that a failure needs the capitalised "Could not connect" opening, so the
    // lower-case row is not one. The Testing hint follows "403" or "access_denied" in any letter
    // case, whether or not the status is a failure.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(Wizard::isFailure(row.status), row.failure);
        EXPECT_EQ(Wizard::mentionsTesting(row.status), row.testing);
    }
}

// The set-up offscreen, over a model. Keys go to the scene's window as a user types them.
class GoogleDriveWizardView : public testing::Test {
protected:
    void SetUp() override {
        // The Accounts QML types are installed on the engine before the sheet is loaded, and the
        // model is handed in as the sheet's `model` property. An ASSERT failing here ends the test
        // before its body runs.
        Accounts::install(scene_.engine());
        sheet_ = scene_.load("Zephrilon.Accounts", "GoogleDriveWizard",
                             {{"model", QVariant::fromValue<QObject*>(&model_)}});
        ASSERT_NE(sheet_, nullptr);
        wizard_ = sheet_->findChild<Wizard*>();
        ASSERT_NE(wizard_, nullptr);
    }

    QQuickItem* item(const QString& name) {
        // The scene is rendered first so that items created or moved by the last action are laid
        // out before the lookup. The item is then scrolled into view so that a click lands on it.
        scene_.grab();
        QQuickItem* found = fixtures::visualItem(sheet_, name);
        if (!found) {
            ADD_FAILURE() << "no item named " << name.toStdString();
        }
        fixtures::scrollIntoView(found);
        return found;
    }
    // Each named field holds its text input as a child named "entry". That child is what takes
    // focus and text.
    QQuickItem* entry(const QString& field) { return item(field)->findChild<QQuickItem*>("entry"); }
    // Clicks the field and replaces what it holds with `text`.
    void type(const QString& field, const QString& text) {
        // Ctrl+A then Backspace clears whatever the field held. An empty `text` therefore leaves
        // the field empty.
        scene_.click(entry(field));
        QTest::keyClick(&scene_.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&scene_.window(), Qt::Key_Backspace);
        fixtures::keyClicks(scene_.window(), text);
    }
    bool mainEnabled() { return item("main")->isEnabled(); }
    QString text(const QString& name) { return item(name)->property("text").toString(); }
    // Colours as the views draw them, eight bits a channel.
    QRgb colour(const QString& name) {
        return item(name)->property("color").value<QColor>().rgba();
    }

    // Members are destroyed in reverse order, so the scene and the sheet go before the model they
    // were given.
    AppModel model_;
    // Its `urls` are checked against the console links the wizard opens.
    fixtures::OpenedURLs opened_;
    fixtures::QmlScene scene_;
    QQuickItem* sheet_ = nullptr;
    Wizard* wizard_ = nullptr;
};

TEST_F(GoogleDriveWizardView, EachStepHoldsTheUserBackUntilItIsDone) {
    // The sheet has a fixed size of 580 by 560.
    EXPECT_EQ(sheet_->size(), QSizeF(580, 560));
    EXPECT_EQ(text("stepLine"), "Step 1 of 3");
    EXPECT_FALSE(item("back")->isVisible());
    EXPECT_EQ(text("main"), "Continue");
    EXPECT_TRUE(mainEnabled());
    scene_.screenshot("GoogleDriveWizard-step1");
    scene_.click(item("main"));

    EXPECT_EQ(text("stepLine"), "Step 2 of 3");
    EXPECT_TRUE(item("back")->isVisible());
    scene_.screenshot("GoogleDriveWizard-step2");
    // The rows run in order on one sheet, so each act builds on the state the previous row left.
    // Continue follows the confirmation box through each tick and untick.
    const struct {
        const char* what;
        std::function<void()> act;
        bool enabled;
    } publishing[] = {
        {"unticked", [] {}, false},
        {"ticked", [&] { scene_.click(item("confirmation")); }, true},
        {"unticked again", [&] { scene_.click(item("confirmation")); }, false},
        {"ticked again", [&] { scene_.click(item("confirmation")); }, true},
    };
    for (const auto& row : publishing) {
        SCOPED_TRACE(row.what);
        row.act();
        EXPECT_EQ(mainEnabled(), row.enabled);
    }
    scene_.click(item("main"));

    // The last step starts in "Client ID", under a name already given.
    EXPECT_EQ(text("stepLine"), "Step 3 of 3");
    EXPECT_EQ(text("main"), "Connect");
    // Focus starts in the client ID entry, which is why the second row below types with no click
    // first.
    EXPECT_TRUE(entry("clientID")->hasActiveFocus());
    EXPECT_EQ(entry("name")->property("text"), "Google Drive");
    const QRgb warn = Theme::warn().rgba();
    // The rows are cumulative. With ID "id.apps" and no secret, Connect is off and the warning
    // hint shows. A secret of a single space counts as filled, and so does a name of one space,
    // because nothing is trimmed. Emptying the secret brings the hint back. Emptying the ID as
    // well hides it, so the hint needs an ID present and the secret empty.
    const struct {
        const char* what;
        std::function<void()> act;
        bool enabled;
        bool secretHint;
    } details[] = {
        {"nothing yet", [] {}, false, false},
        {"an ID typed where the focus is", [&] { fixtures::keyClicks(scene_.window(), "id.apps"); },
         false, true},
        {"a secret of one space", [&] { type("clientSecret", " "); }, true, false},
        {"the name emptied", [&] { type("name", ""); }, false, false},
        {"a name of one space", [&] { type("name", " "); }, true, false},
        {"the secret emptied", [&] { type("clientSecret", ""); }, false, true},
        {"the ID emptied too", [&] { type("clientID", ""); }, false, false},
        {"both again",
         [&] {
             type("clientID", "id");
             type("clientSecret", "s");
         },
         true, false},
    };
    for (const auto& row : details) {
        SCOPED_TRACE(row.what);
        row.act();
        EXPECT_EQ(mainEnabled(), row.enabled);
        EXPECT_EQ(item("secretHint")->isVisible(), row.secretHint);
        if (row.secretHint) {
            EXPECT_EQ(colour("secretHint"), warn);
            scene_.screenshot("GoogleDriveWizard-step3-no-secret");
        }
    }
    // The view model holds the values exactly as typed, untrimmed.
    EXPECT_EQ(wizard_->displayName(), " ");
    EXPECT_EQ(wizard_->clientSecret(), "s");
    scene_.screenshot("GoogleDriveWizard-step3");

    // Going back and forth keeps everything; Return submits nothing.
    QTest::keyClick(&scene_.window(), Qt::Key_Return);
    // step() counts from zero, so 2 is "Step 3 of 3". The Return key neither moved the wizard nor
    // started a connection.
    EXPECT_EQ(wizard_->step(), 2);
    EXPECT_FALSE(wizard_->working());
    // Two backs reach step one, and the publishing box is still checked on the way. The two clicks
    // on main then return to the details with the ID and secret intact.
    scene_.click(item("back"));
    EXPECT_TRUE(item("confirmation")->property("checked").toBool());
    scene_.click(item("back"));
    EXPECT_FALSE(item("back")->isVisible());
    scene_.click(item("main"));
    scene_.click(item("main"));
    EXPECT_EQ(wizard_->clientID(), "id");
    EXPECT_EQ(entry("clientSecret")->property("text"), "s");

    // The sheet is a QML item, so its `done` signal is watched by its string signature.
    QSignalSpy done(sheet_, SIGNAL(done()));
    scene_.click(item("cancel"));
    EXPECT_EQ(done.count(), 1);
}

TEST_F(GoogleDriveWizardView, AClientFileFillsTheDetailsOrSaysWhatToDownloadInstead) {
    auto* chooser = sheet_->findChild<QObject*>("chooser");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->property("title"),
              "Choose the JSON file you downloaded from the Google Cloud Console.");
    EXPECT_EQ(chooser->property("acceptLabel"), "Use these credentials");
    EXPECT_EQ(chooser->property("nameFilters").toStringList(), QStringList{"JSON (*.json)"});

    // goOn and setConfirmedProduction reach the details step directly, without clicking through
    // the first two steps.
    wizard_->goOn();
    wizard_->setConfirmedProduction(true);
    wizard_->goOn();
    type("clientID", "typed-id");
    QTemporaryDir folder;
    fixtures::writeFile(folder.filePath("key.json"),
                        R"({"type":"service_account","client_secret":"s"})");
    fixtures::writeFile(folder.filePath("client_secret_42.json"),
                        R"({"installed":{"client_id":"42.apps","client_secret":"GOCSPX-x",)"
                        R"("project_id":"my project"}})");

    // A service-account key with a secret but no client_id is refused as missingClientID. The
    // error shows in the critical colour, and the typed ID stays untouched. The secret is not
    // taken from the refused file either.
    wizard_->importFile(QUrl::fromLocalFile(folder.filePath("key.json")));
    EXPECT_EQ(text("importError"),
              "That JSON has no client ID in it. Make sure you downloaded the OAuth client, not a "
              "service account key or an API key.");
    EXPECT_EQ(colour("importError"), Theme::critical().rgba());
    EXPECT_FALSE(item("importedFrom")->isVisible());
    EXPECT_EQ(entry("clientID")->property("text"), "typed-id");
    EXPECT_EQ(wizard_->clientSecret(), "");
    scene_.screenshot("GoogleDriveWizard-import-failed");

    // A good file replaces the ID and secret and clears the error. It shows the file's name in the
    // ok colour and leaves the default name alone.
    wizard_->importFile(QUrl::fromLocalFile(folder.filePath("client_secret_42.json")));
    EXPECT_FALSE(item("importError")->isVisible());
    EXPECT_EQ(text("importedFrom"), "Read from client_secret_42.json");
    EXPECT_EQ(colour("importedFrom"), Theme::ok().rgba());
    EXPECT_EQ(entry("clientID")->property("text"), "42.apps");
    EXPECT_EQ(entry("clientSecret")->property("text"), "GOCSPX-x");
    EXPECT_EQ(entry("name")->property("text"), "Google Drive");
    EXPECT_TRUE(mainEnabled());
    scene_.screenshot("GoogleDriveWizard-imported");

    // A file that cannot be read gives the system's reason.
    wizard_->importFile(QUrl::fromLocalFile(folder.filePath("gone.json")));
    // A missing file reports the system's message, and the values already imported stay.
    EXPECT_EQ(text("importError"), "No such file or directory");
    EXPECT_EQ(wizard_->clientID(), "42.apps");

    // The console opens on the file's project.
    scene_.click(item("back"));
    scene_.click(item("banner")->findChild<QQuickItem*>("action"));
    scene_.click(item("back"));
    scene_.click(item("openCredentials"));
    scene_.click(item("enableDriveAPI"));
    EXPECT_EQ(
        opened_.urls,
        (QList<QUrl>{QUrl("https://console.cloud.google.com/auth/audience?project=my%20project"),
                     QUrl("https://console.cloud.google.com/apis/credentials?project=my%20project"),
                     QUrl("https://console.cloud.google.com/apis/library/drive.googleapis.com"
                          "?project=my%20project")}));

    // What the card takes when dropped on it.
    const struct {
        // canImport accepts only local files ending in .json in any letter case. It refuses a
        // .json address on the web.
        QUrl url;
        bool taken;
    } drops[] = {
        {QUrl::fromLocalFile("/tmp/client.json"), true},
        {QUrl::fromLocalFile("/tmp/CLIENT.JSON"), true},
        {QUrl::fromLocalFile("/tmp/client.txt"), false},
        {QUrl("https://example.com/client.json"), false},
    };
    for (const auto& row : drops) {
        EXPECT_EQ(wizard_->canImport(row.url), row.taken) << row.url.toString().toStdString();
    }
}

TEST_F(GoogleDriveWizardView, CopyPutsTheRedirectAddressOnTheClipboard) {
    // The redirect address is the loopback host on port 53682, shown as is and copied as is.
    EXPECT_EQ(text("redirectURI"), "http://127.0.0.1:53682/");
    scene_.click(item("copy"));
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), "http://127.0.0.1:53682/");
    // Only plain text is put on the clipboard, so nothing is offered as rich text.
    EXPECT_EQ(copied->formats(), QStringList{"text/plain"});
}

// A connection that fails with Google's refusal, as rclone relays it; a stand-in service
// answers, since a real one cannot be made to relay it. Its text, markup and all, shows as it
// stands, under the hint on the Testing status.
TEST_F(GoogleDriveWizardView, AFailedConnectionShowsWhyWithTheTestingHint) {
    // The refusal carries an img tag pointing at this listener. If the status were rendered as
    // rich text, the image load would connect here. The check at the end that no connection is
    // pending shows the markup stayed plain text.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString refusal = QString("Error 403: access_denied <img src=\"http://127.0.0.1:%1/\">")
                                .arg(listener.serverPort());
    fixtures::HttpStub service;
    // Create answers with a state and a remote named "q", and update answers with the refusal as
    // its Error. Every other call, such as the delete, gets the stub's default reply.
    service.respond([&refusal](const fixtures::HttpStub::Request& request) {
        if (request.target == "/config/create") {
            return fixtures::HttpStub::Reply{200, R"({"State":"s","Option":{"Name":"q"}})", {}};
        }
        if (request.target == "/config/update") {
            return fixtures::HttpStub::Reply{
                200, QJsonDocument(QJsonObject{{"Error", refusal}}).toJson(), {}};
        }
        return fixtures::HttpStub::Reply{};
    });
    // The runtime config written to its default place names the stub's port. The wizard's
    // connection therefore reaches this stub.
    RuntimeConfig{1, {service.baseURL().port(), "zephrilon", "token"}, {}}.write(
        *RuntimeConfig::defaultURL());

    wizard_->goOn();
    wizard_->setConfirmedProduction(true);
    wizard_->goOn();
    wizard_->setClientID("id");
    wizard_->setClientSecret("secret");
    QSignalSpy done(sheet_, SIGNAL(done()));
    // Clicking Connect starts the work, and waitUntil lets the event loop run until the wizard is
    // no longer working.
    scene_.click(item("main"));
    ASSERT_TRUE(scene_.waitUntil([&] { return !wizard_->working(); }));

    EXPECT_EQ(done.count(), 0);
    // The status is "Could not connect: " followed by the refusal, so it counts as a failure and
    // mentions testing. That is why it shows in the critical colour with the Testing hint, and why
    // Connect is enabled again for another try.
    EXPECT_EQ(text("status"), "Could not connect: " + refusal);
    EXPECT_EQ(colour("status"), Theme::critical().rgba());
    EXPECT_TRUE(item("testingHint")->isVisible());
    EXPECT_EQ(colour("testingHint"), Theme::warn().rgba());
    EXPECT_TRUE(mainEnabled());
    // The remote went last (the service then forgets what it made of it).
    QList<fixtures::HttpStub::Request> calls = service.requests();
    // Cache clears may come after the delete. They are dropped so that the delete can be checked
    // as the last config call.
    calls.removeIf([](const auto& call) { return call.target == "/fscache/clear"; });
    EXPECT_EQ(calls.constLast().target, "/config/delete");
    scene_.screenshot("GoogleDriveWizard-failed");
    // Pending events run first so that any connection to the listener would have arrived before
    // the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(listener.hasPendingConnections());
}

}  // namespace
}  // namespace zephrilon
