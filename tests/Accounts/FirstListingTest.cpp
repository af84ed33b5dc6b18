#include <gtest/gtest.h>
#include <QFile>
#include <QSignalSpy>

#include "../Model/ModelTesting.h"
#include "App/Engine/ChangePoller.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "support/HttpStub.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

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
