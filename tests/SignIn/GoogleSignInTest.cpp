#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include "../Accounts/AccountsTesting.h"
#include "../Accounts/InstalledService.h"
#include "App/Accounts/Accounts.h"
#include "App/Accounts/GoogleDriveWizardViewModel.h"
#include "App/Accounts/OAuthSignIn.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "Shared/Config/DaemonPaths.h"
#include "SignInTesting.h"
#include "support/MountedDrive.h"
#include "support/QmlScene.h"
#include "support/RcloneService.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using namespace std::chrono_literals;

const QString clientID = QStringLiteral("1234-test.apps.googleusercontent.com");
const QString clientSecret = QStringLiteral("GOCSPX-secret-Hk29x");
const QString opening = QStringLiteral("Opening your browser to sign in to Google\u2026");

// The remotes the service that "runtime.json" names holds.
QStringList remotes() {
    const QByteArray reply =
        runToCompletion(serviceClient(QString())->post("config/listremotes", {}));
    QStringList names;
    for (const QJsonValue& name : QJsonDocument::fromJson(reply)["remotes"].toArray()) {
        names.append(name.toString());
    }
    return names;
}

// The file mode of a path.
uint modeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A sign-in that ended: the child is gone, the port free, no remote left and no drive listed;
// the model says why in a whole sentence, or nothing when the user ended it.
void expectNothingLeft(const AppModel& model, const std::optional<QString>& failure) {
    EXPECT_TRUE(fixtures::signInChildren().isEmpty());
    EXPECT_TRUE(fixtures::signInPortIsFree());
    EXPECT_FALSE(remotes().contains("google-drive"));
    EXPECT_TRUE(model.drives().isEmpty());
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(model.lastError(), failure);
}

// The model over a service of the test's own, which "runtime.json" names.
class GoogleSignInRclone : public testing::Test {
protected:
    void SetUp() override {
        RuntimeConfig{1, {service_.port(), service_.user(), service_.password()}, {}}.write(
            *RuntimeConfig::defaultURL());
    }

    QStringList connect(CancellationToken cancel = {}) {
        QStringList told;
        runToCompletion(model_.connectGoogleDrive(
            "Google Drive", clientID, clientSecret,
            [&told](const QString& text) { told.append(text); }, cancel));
        return told;
    }

    fixtures::RcloneService service_;
    fixtures::FakeOAuthServer google_{"drive"};
    fixtures::Browser browser_;
    AppModel model_;
};

TEST_F(GoogleSignInRclone, ConsentNeverGivenEndsTheSignInAtItsLimit) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    const auto limit = OAuthSignIn::timeLimit();
    // The wait for the user counts from the link: shortened once it is open, so however long
    // rclone takes to show it, the limit ends a sign-in that showed it. Until then a minute
    // only keeps a sign-in that never shows one from holding the test for the whole default.
    OAuthSignIn::setTimeLimit(60s);
    QList<qint64> waiting;
    browser_.onSignInLink = [&waiting](const QUrl&) {
        waiting = fixtures::signInChildren();
        OAuthSignIn::setTimeLimit(1500ms);
    };
    const QStringList told = connect();
    OAuthSignIn::setTimeLimit(limit);

    const QString failure =
        QStringLiteral("the sign-in in your browser was not finished within 5 minutes.");
    EXPECT_EQ(told, (QStringList{opening, "Could not connect: " + failure}));
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(waiting[0])));
    expectNothingLeft(model_, "Could not connect: " + failure);
    EXPECT_TRUE(google_.tokenRequests().isEmpty());
}

TEST_F(GoogleSignInRclone, AnotherProgramOnTheSignInPortFailsAtOnce) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 53682));
    const QStringList told = connect();

    const QString failure =
        QStringLiteral("another program is using 127.0.0.1:53682, where the sign-in returns.");
    EXPECT_EQ(told, (QStringList{opening, "Could not connect: " + failure}));
    EXPECT_TRUE(browser_.opened().isEmpty());
    EXPECT_TRUE(other.isListening());
    EXPECT_FALSE(remotes().contains("google-drive"));
    EXPECT_TRUE(model_.drives().isEmpty());
    EXPECT_EQ(model_.lastError(), "Could not connect: " + failure);
}

// Offscreen there is no browser: with nothing to take the link, it is offered to open by hand.
TEST_F(GoogleSignInRclone, WithoutABrowserTheLinkIsOfferedToCopy) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    QDesktopServices::unsetUrlHandler("http");
    const QString lead = "Your browser did not open. To sign in, open this address in it: ";
    CancellationToken cancel;
    QStringList told;
    runToCompletion(model_.connectGoogleDrive(
        "Google Drive", clientID, clientSecret,
        [&](const QString& text) {
            told.append(text);
            if (text.startsWith(lead)) {
                QTimer::singleShot(0, [cancel] { cancel.cancel(); });
            }
        },
        cancel));

    // Ended by the user: nothing more is told, and there is nothing to report.
    ASSERT_EQ(told.size(), 2) << told.join('\n').toStdString();
    EXPECT_EQ(told[0], opening);
    EXPECT_TRUE(told[1].startsWith(lead));
    EXPECT_TRUE(OAuthSignIn::isSignInLink(told[1].mid(lead.size()))) << told[1].toStdString();
    expectNothingLeft(model_, std::nullopt);
}

// Each way Google's side can fail reads as one sentence of what happened and what to do;
// rclone's own words (its codes, the server's page) go to the log only.
TEST_F(GoogleSignInRclone, AFailedSignInSaysWhatHappenedAndWhatToDo) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    using Answer = fixtures::FakeOAuthServer::Answer;
    const QString declined =
        QStringLiteral("Google did not give Zephrilon access. Try again and choose Allow.");
    const QString unanswered =
        QStringLiteral("Google's sign-in did not answer properly. Try again later.");
    const struct {
        const char* name;
        Answer answer;
        QString sentence;
        const char* logged;  // of rclone's text, in the log
    } cases[] = {
        {"consent declined", Answer::declined, declined, "No code returned"},
        {"another state", Answer::wrongState, unanswered, "state"},
        {"the token page's server error", Answer::tokenPage, unanswered, "500"},
        {"a token that is not JSON", Answer::tokenGarbage, unanswered, "invalid character"},
        {"the client refused", Answer::badClient,
         "Google did not accept the client ID and secret. Check them, then try again.",
         "invalid_client"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        google_.setAnswer(row.answer);
        model_.setLastError(std::nullopt);
        QStringList told;
        QStringList logged;
        {
            fixtures::CategoryLog log("app.zephrilon.model");
            told = connect();
            logged = log.lines();
        }
        const QString failure = "Could not connect: " + row.sentence;
        EXPECT_EQ(told, (QStringList{opening, failure}));
        expectNothingLeft(model_, failure);
        for (const char* word : {"Code:", "Description:", "Help:", "<", "Error:"}) {
            EXPECT_FALSE(model_.lastError().value_or(QString()).contains(word)) << word;
        }
        EXPECT_TRUE(logged.join('\n').contains(row.logged)) << logged.join('\n').toStdString();
    }
}

// A second sign-in while one waits: the earlier one, ours, gives the port up.
TEST_F(GoogleSignInRclone, ANewSignInEndsAnEarlierOneOfTheApp) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    browser_.onSignInLink = nullptr;
    const RcloneClient::Parameters parameters{{"client_id", clientID},
                                              {"client_secret", clientSecret}};
    const auto ignore = [](const QUrl&) {};
    auto first = OAuthSignIn::run("drive", "drive", parameters, ignore);
    ASSERT_TRUE(fixtures::processEventsUntil(
        [] { return fixtures::signInChildren().size() == 1 && !fixtures::signInPortIsFree(); },
        20));
    const qint64 earlier = fixtures::signInChildren().value(0);

    const QString token = runToCompletion(OAuthSignIn::run(
        "drive", "drive", parameters, [this](const QUrl& link) { browser_.signIn(link); }));
    EXPECT_TRUE(token.contains(fixtures::FakeOAuthServer::accessToken)) << token.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(earlier)));
    try {
        runToCompletion(std::move(first));
        ADD_FAILURE() << "the earlier sign-in went on";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "a newer sign-in took its place.");
    }
    EXPECT_TRUE(fixtures::signInChildren().isEmpty());
    EXPECT_TRUE(fixtures::signInPortIsFree());
}

// The wizard over a model whose own controller installed the service, as in the app.
class GoogleSignInView : public fixtures::InstalledServiceTest {
protected:
    void SetUp() override {
        if (fixtures::networkIsolationFailure()) {
            return;
        }
        InstalledServiceTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        scene_.emplace();
        Accounts::install(scene_->engine());
        sheet_ = scene_->load("Zephrilon.Accounts", "GoogleDriveWizard",
                              {{"model", QVariant::fromValue<QObject*>(&model_)}});
        ASSERT_NE(sheet_, nullptr);
        wizard_ = sheet_->findChild<GoogleDriveWizardViewModel*>();
        ASSERT_NE(wizard_, nullptr);
        QObject::connect(wizard_, &GoogleDriveWizardViewModel::statusChanged,
                         [this] { statuses_.append(wizard_->status()); });
        wizard_->goOn();
        wizard_->setConfirmedProduction(true);
        wizard_->goOn();
        wizard_->setClientID(clientID);
        wizard_->setClientSecret(clientSecret);
    }

    void TearDown() override {
        scene_.reset();
        if (!fixtures::networkIsolationFailure()) {
            InstalledServiceTest::TearDown();
        }
    }

    // Presses "Connect" and waits for the connection to end.
    void connect() {
        scene_->click(fixtures::visualItem(sheet_, "main"));
        ASSERT_TRUE(fixtures::processEventsUntil(
            [this] { return !wizard_->working() && !model_.isBusy(); }, 180));
    }

    fixtures::FakeOAuthServer google_{"drive"};
    fixtures::Browser browser_;
    std::optional<fixtures::QmlScene> scene_;
    QQuickItem* sheet_ = nullptr;
    GoogleDriveWizardViewModel* wizard_ = nullptr;
    QStringList statuses_;
};

using GoogleSignInFuse = GoogleSignInView;

TEST_F(GoogleSignInFuse, ConnectingSignsInAndAddsADriveThatCannotListYet) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // What a process could see while the sign-in waits for the user.
    QList<qint64> secretHolders;
    QList<qint64> children;
    QString config;
    QByteArray configContent = "unread";
    uint configMode = 0;
    uint folderMode = 0;
    browser_.onSignInLink = [&](const QUrl& link) {
        secretHolders = fixtures::commandLinesHolding(clientSecret);
        children = fixtures::signInChildren();
        const QStringList arguments = fixtures::commandLine(children.value(0));
        config = arguments.value(arguments.indexOf("--config") + 1);
        configContent = fixtures::readFile(config);
        configMode = modeOf(config);
        folderMode = modeOf(QFileInfo(config).path());
        browser_.signIn(link);
    };
    QLoggingCategory::setFilterRules(QStringLiteral("app.zephrilon.*=true"));
    QSignalSpy done(sheet_, SIGNAL(done()));
    // rclone retries an unreachable Google for longer than a request may be silent: the first
    // listing fails as soon as that limit passes, shortened here.
    const std::chrono::milliseconds timeout = RcloneClient::transferTimeout();
    RcloneClient::setTransferTimeout(8s);
    {
        fixtures::CategoryLog log;
        connect();
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(clientSecret) ||
                         line.contains(fixtures::FakeOAuthServer::accessToken) ||
                         line.contains(fixtures::FakeOAuthServer::refreshToken))
                << line.toStdString();
        }
    }
    QLoggingCategory::setFilterRules(QString());
    RcloneClient::setTransferTimeout(timeout);

    // The sign-in ran as a child of the app with an empty configuration of its own, and the
    // secret on no command line.
    EXPECT_TRUE(secretHolders.isEmpty());
    ASSERT_EQ(children.size(), 1);
    EXPECT_TRUE(config.startsWith(QDir::tempPath() + "/")) << config.toStdString();
    EXPECT_EQ(configContent, "");
    EXPECT_EQ(configMode, 0600u);
    EXPECT_EQ(folderMode, 0700u);
    EXPECT_FALSE(QFileInfo::exists(config));  // removed with its folder
    EXPECT_TRUE(fixtures::signInChildren().isEmpty());
    EXPECT_TRUE(fixtures::signInPortIsFree());
    ASSERT_EQ(google_.tokenRequests().size(), 1);
    EXPECT_TRUE(google_.tokenRequests()[0].contains("code=fake-code"));

    // The token is in rclone's configuration, and the drive listed, mounted and polled.
    const auto settings = runToCompletion(serviceClient(QString())->remoteSettings("google-drive"));
    EXPECT_EQ(settings.value("client_id"), clientID);
    EXPECT_EQ(settings.value("scope"), "drive");
    EXPECT_TRUE(settings.value("token").contains(fixtures::FakeOAuthServer::accessToken));
    const RuntimeConfig::Drive drive{"app.zephrilon.google-drive", "Google Drive",
                                     "google-drive:", "drive"};
    EXPECT_EQ(model_.drives(), QList{drive});
    EXPECT_EQ(fixtures::mountsAt(fixtures::mountPointOf("Google Drive")), 1);
    EXPECT_EQ(model_.poller().drives(), QList{drive});

    // Google is out of reach: the drive does not list, which the wizard says and stays open.
    ASSERT_EQ(statuses_.size(), 3) << statuses_.join('\n').toStdString();
    EXPECT_EQ(statuses_[0], "Opening your browser to sign in\u2026");
    EXPECT_EQ(statuses_[1], opening);
    // The service itself answers: it is the drive that did not.
    EXPECT_EQ(statuses_[2], "The drive could not be listed. The drive did not answer in time.");
    EXPECT_EQ(model_.health().value(drive.domainIdentifier),
              Health::attention("Not returning files"));
    EXPECT_EQ(model_.lastError(), statuses_[2]);
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(fixtures::visualItem(sheet_, "status")->property("text"), statuses_[2]);
    EXPECT_TRUE(browser_.opened().size() == 1);  // the sign-in; no folder opened

    const QByteArray serviceLog = fixtures::readFile(DaemonPaths::supportFolder() + "/service.log");
    EXPECT_FALSE(serviceLog.contains(clientSecret.toUtf8()));
    EXPECT_FALSE(serviceLog.contains(fixtures::FakeOAuthServer::accessToken.toUtf8()));
}

TEST_F(GoogleSignInView, CancelWhileSigningInEndsItAtOnce) {
    ZEPHRILON_SKIP_WITHOUT_PRIVATE_NETWORK();
    QSignalSpy done(sheet_, SIGNAL(done()));
    browser_.onSignInLink = [this](const QUrl&) {
        scene_->click(fixtures::visualItem(sheet_, "cancel"));
    };
    connect();

    EXPECT_EQ(done.count(), 1);
    expectNothingLeft(model_, std::nullopt);
    EXPECT_EQ(statuses_.size(), 2) << statuses_.join('\n').toStdString();
    EXPECT_TRUE(google_.tokenRequests().isEmpty());
}

}  // namespace
}  // namespace zephrilon
