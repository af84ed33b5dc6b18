#include <gtest/gtest.h>
#include <signal.h>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include "../Model/ModelTesting.h"
#include "App/Engine/ChangePoller.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/HttpStub.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/ServedFolder.h"

namespace zephrilon {
namespace {

class FirstListingRclone : public testing::Test {
protected:
    void SetUp() override {
        RuntimeConfig{1, {service_.port(), service_.user(), service_.password()}, {}}.write(
            *RuntimeConfig::defaultURL());
    }

    fixtures::RcloneService service_;
    AppModel model_;
};

// A WebDAV server stands in for a Google API that refuses: the listing fails with its message,
// which names a console page, after a link a hostile server might slip in.
TEST_F(FirstListingRclone, AnAPIThatIsOffIsExplainedWithTheConsoleLinkThatFixesIt) {
    fixtures::HttpStub server;
    server.answer(403,
                  "accessNotConfigured: the API is off. Go to https://console.evil.example/apis or "
                  "\"https://console.developers.google.com/apis/api/drive.googleapis.com/"
                  "overview?project=42\". Then retry.");
    service_.call("config/create",
                  {{"name", "dav"},
                   {"type", "webdav"},
                   {"parameters", QJsonObject{{"url", server.baseURL().toString()}}}});
    const RuntimeConfig::Drive dav{"app.zephrilon.dav", "Dav", "dav:", "webdav"};

    QSignalSpy polls(&model_.poller(), &ChangePoller::lastPolledChanged);
    const auto issue = runToCompletion(model_.firstListingFailure(dav));
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->message,
              "Connected, but the webdav API is not enabled for that Google Cloud project. Open "
              "the project's API library, enable it, then try again \u2014 Google can take a few "
              "minutes to apply it.");
    EXPECT_EQ(issue->fixURL,
              QUrl("https://console.developers.google.com/apis/api/drive.googleapis.com/"
                   "overview?project=42"));
    EXPECT_FALSE(server.requests().isEmpty());
    // Not polled; the check counts as the drive's last one all the same.
    EXPECT_EQ(polls.count(), 1);
    EXPECT_TRUE(model_.poller().lastPolled().contains(dav.domainIdentifier));

    // Without "runtime.json" there is no check, and no request.
    const qsizetype asked = server.requests().size();
    ASSERT_TRUE(QFile::remove(*RuntimeConfig::defaultURL()));
    EXPECT_EQ(runToCompletion(model_.firstListingFailure(dav)), std::nullopt);
    EXPECT_EQ(server.requests().size(), asked);
}

// A server that refuses the drive's user name or password says so in one sentence, whatever the
// protocol: no call or method of rclone's, no status line (those go to the log). rclone's own
// servers refuse a wrong password; a stand-in answers 403, which they never do.
TEST_F(FirstListingRclone, ARefusedSignInSaysTheUserNameOrPasswordWasRefused) {
    using fixtures::ServedFolder;
    QTemporaryDir folder;
    ServedFolder webdav(ServedFolder::Protocol::webdav, folder.path());
    ServedFolder sftp(ServedFolder::Protocol::sftp, folder.path());
    fixtures::HttpStub forbidding;
    forbidding.answer(403, "Forbidden");
    const auto wrongPassword = [](const ServedFolder& server) {
        QJsonObject parameters;
        const QMap<QString, QString> settings = server.remoteParameters();
        for (auto setting = settings.cbegin(); setting != settings.cend(); ++setting) {
            parameters.insert(setting.key(), setting.value());
        }
        parameters.insert("pass", "not-the-password");
        return parameters;
    };
    const struct {
        const char* name;
        const char* backend;
        QJsonObject parameters;
    } cases[] = {
        {"webdav", "webdav", wrongPassword(webdav)},
        {"sftp", "sftp", wrongPassword(sftp)},
        {"forbidden", "webdav",
         QJsonObject{{"url", forbidding.baseURL().toString()},
                     {"vendor", "other"},
                     {"user", "me"},
                     {"pass", "secret"}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        service_.call("config/create",
                      {{"name", row.name},
                       {"type", row.backend},
                       {"parameters", row.parameters},
                       {"opt", QJsonObject{{"obscure", true}, {"nonInteractive", true}}}});
        const RuntimeConfig::Drive drive{QStringLiteral("app.zephrilon.") + row.name, row.name,
                                         QString::fromLatin1(row.name) + u':', row.backend};
        const auto issue = runToCompletion(model_.firstListingFailure(drive));
        ASSERT_TRUE(issue);
        EXPECT_EQ(issue->message, "The user name or password was refused.");
    }
    EXPECT_FALSE(forbidding.requests().isEmpty());
}

// A listing left unanswered past its limit: by a drive whose server accepts connections and
// says nothing, while the service answers, it is the drive that did not answer; by a service
// that is itself held, the service.
TEST_F(FirstListingRclone, ASilenceNamesTheDriveWhileTheServiceAnswers) {
    using namespace std::chrono_literals;
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    service_.call("config/create",
                  {{"name", "quiet"},
                   {"type", "sftp"},
                   {"parameters", QJsonObject{{"host", "127.0.0.1"},
                                              {"port", QString::number(silent.serverPort())},
                                              {"user", "me"},
                                              {"pass", "secret"}}},
                   {"opt", QJsonObject{{"obscure", true}, {"nonInteractive", true}}}});
    const RuntimeConfig::Drive quiet{"app.zephrilon.quiet", "Quiet", "quiet:", "sftp"};
    const struct {
        const char* name;
        bool holdService;
        QString message;
    } cases[] = {
        {"a silent drive", false,
         "The drive could not be listed. The drive did not answer in time."},
        {"a held service", true,
         "The drive could not be listed. The background service did not answer in time."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RcloneClient::setTransferTimeout(1500ms);
        if (row.holdService) {
            ASSERT_EQ(::kill(pid_t(service_.pid()), SIGSTOP), 0);
        }
        const auto issue = runToCompletion(model_.firstListingFailure(quiet));
        if (row.holdService) {
            ::kill(pid_t(service_.pid()), SIGCONT);
        }
        RcloneClient::setTransferTimeout(60s);
        ASSERT_TRUE(issue);
        EXPECT_EQ(issue->message, row.message);
    }
}

using FirstListingFuse = fixtures::DomainTest;

TEST_F(FirstListingFuse, ADriveThatListsHasNoIssueAndIsPolledOnceAfterTheCheck) {
    fixtures::MountedDrive mounted(service_);
    ZEPHRILON_MOUNT_OR_SKIP(mounted);
    const RuntimeConfig::Drive local{mounted.domain().identifier, mounted.domain().displayName,
                                     service_.localRemote(), "alias"};
    AppModel model;
    QSignalSpy polls(&model.poller(), &ChangePoller::lastPolledChanged);
    EXPECT_EQ(runToCompletion(model.firstListingFailure(local)), std::nullopt);
    EXPECT_EQ(polls.count(), 2);  // the check, then the poll's signal
    EXPECT_TRUE(model.poller().lastPolled().contains(local.domainIdentifier));
}

}  // namespace
}  // namespace zephrilon
