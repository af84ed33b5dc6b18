// How zephrilon-mcp finds, checks and starts the app, driven by the SDK client. The `zephrilon`
// it starts is the stand-in for the app's bridge (McpFixture.h) or a program that cannot serve.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "McpFixture.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Paths.h"
#include "Shared/Agent/AgentEndpoint.h"

using namespace zephrilon;
using namespace zephrilon::fixtures;

namespace {

// A single echo call with argument n set to 1; every test sends it as the whole script, so each
// report is expected to hold exactly one step.
const QJsonArray oneCall{
    QJsonObject{{"op", "call"}, {"name", "echo"}, {"arguments", QJsonObject{{"n", 1}}}}};
// Matched by exact equality in the tests below, so any change to this wording breaks both the
// launch-failure test and the no-answer test.
const char* const notStarted =
    "Zephrilon could not be started. Open it once from your applications menu, then try again.";

// Keeps only the recorded launches whose role is "primary", so a test can count the apps that went
// on to serve while ignoring launches with other roles, such as "handedOver".
QList<QJsonObject> primaries() {
    QList<QJsonObject> result;
    for (const QJsonObject& launch : StandIn::launches()) {
        if (launch["role"] == QLatin1String("primary")) {
            result.append(launch);
        }
    }
    return result;
}

// Because ASSERT_EQ sits in a void helper, a failure returns from this helper but the calling test
// keeps running; the dumped report shows what came back instead.
void expectEchoed(const QJsonObject& report) {
    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), 1) << QJsonDocument(report).toJson().toStdString();
    EXPECT_FALSE(steps[0]["isError"].toBool()) << callText(steps[0]).toStdString();
    EXPECT_TRUE(callText(steps[0]).contains("\"tool\": \"echo\""))
        << callText(steps[0]).toStdString();
}

}  // namespace

TEST(McpBridge, StartsTheAppWhenNoneRunsDetachedWithQuietOutputAndFromHome) {
    McpBundle bundle;
    expectEchoed(bundle.runClient(oneCall));

    const QList<QJsonObject> launches = StandIn::launches();
    ASSERT_EQ(launches.size(), 1);
    const QJsonObject launch = launches.first();
    EXPECT_EQ(launch["role"].toString(), "primary");
    // getsid(0) gives this test's own session, so a different value means the app was started in a
    // session of its own.
    EXPECT_NE(launch["session"].toInteger(), ::getsid(0));
    EXPECT_EQ(launch["cwd"].toString(), QDir::homePath());
    for (const char* descriptor : {"0", "1", "2"}) {
        EXPECT_EQ(launch["stdio"][descriptor].toString(), "/dev/null") << descriptor;
    }
    // The SDK passes HOME but no runtime folder: the server adds the login session's when the
    // user has one.
    const QJsonObject environment = launch["environment"].toObject();
    EXPECT_EQ(environment["HOME"].toString(), QDir::homePath());
    // For uid 1000 this is /run/user/1000; it counts only if lstat finds a real directory rather
    // than a symlink, owned by the user, with mode exactly 0700, otherwise null is expected.
    const QString runtime = QStringLiteral("/run/user/%1").arg(::getuid());
    struct stat status {};
    const bool hasRuntime = ::lstat(QFile::encodeName(runtime).constData(), &status) == 0 &&
                            S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
                            (status.st_mode & 07777) == 0700;
    EXPECT_EQ(environment["XDG_RUNTIME_DIR"],
              hasRuntime ? QJsonValue(runtime) : QJsonValue(QJsonValue::Null));
    // Exactly two requests reach the app, in this order: one with an empty tool name, then the
    // echo call.
    EXPECT_EQ(StandIn::requestedTools(), (QStringList{"", "echo"}));
}

TEST(McpBridge, PicksUpTheFreshEndpointWhenTheFileNamesADeadPort) {
    McpBundle bundle;
    // The port has just been found free, so nothing should be listening on the port this file
    // names.
    const AgentEndpoint stale{1, freeLoopbackPort(), QStringLiteral("stale-token")};
    stale.write(AgentEndpoint::fileURL());

    expectEchoed(bundle.runClient(oneCall));
    EXPECT_EQ(primaries().size(), 1);
    const auto fresh = AgentEndpoint::load();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->port, stale.port);
    // Every request the app received carries the token from the rewritten file, never
    // "stale-token".
    for (const QJsonObject& request : StandIn::requests()) {
        EXPECT_EQ(request["token"].toString(), fresh->token);
    }
}

TEST(McpBridge, SendsNothingToAListenerOfAnotherUser) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "running a listener as another user needs root";
    }
    McpBundle bundle;
    // expectTriedAndSentNothing requires that the server reached this listener but wrote nothing
    // to it, while the call still succeeds through a freshly started app.
    Squatter squatter;
    ASSERT_TRUE(squatter.isListening());

    expectEchoed(bundle.runClient(oneCall));
    EXPECT_EQ(primaries().size(), 1);
    squatter.expectTriedAndSentNothing();
}

TEST(McpBridge, AnAppThatRefusesTheTokenCountsAsRunning) {
    McpBundle bundle;
    bundle.startApp();
    // Only the token in the file is replaced, so the running app is still found but rejects the
    // call; launches must stay at the one made by startApp.
    AgentEndpoint endpoint = *AgentEndpoint::load();
    endpoint.token = QStringLiteral("not-the-token");
    endpoint.write(AgentEndpoint::fileURL());

    const QJsonArray steps = bundle.runClient(oneCall)["steps"].toArray();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_TRUE(steps[0]["isError"].toBool());
    EXPECT_EQ(callText(steps[0]), "Not authorised.");
    EXPECT_EQ(StandIn::launches().size(), 1) << "a second app was started";
}

TEST(McpBridge, SaysAtOnceWhenTheAppCannotBeStarted) {
    // Both kinds of unusable program must give the same message; SCOPED_TRACE tags each failure
    // with the enum's integer value.
    for (const TestApp app : {TestApp::missing, TestApp::notExecutable}) {
        SCOPED_TRACE(int(app));
        McpBundle bundle(app);
        const QJsonArray steps = bundle.runClient(oneCall)["steps"].toArray();
        ASSERT_EQ(steps.size(), 1);
        EXPECT_TRUE(steps[0]["isError"].toBool());
        EXPECT_EQ(callText(steps[0]), notStarted);
    }
}

TEST(McpBridge, GivesUpWhenTheStartedAppNeverAnswers) {
    McpBundle bundle(TestApp::exitsAtOnce);
    const QJsonArray steps = bundle.runClient(oneCall)["steps"].toArray();
    ASSERT_EQ(steps.size(), 1);
    EXPECT_TRUE(steps[0]["isError"].toBool());
    EXPECT_EQ(callText(steps[0]), notStarted);
}

TEST(McpBridge, TwoServersStartingTheAppTogetherLeaveOneApp) {
    McpBundle bundle;
    // Both clients are started before either report is read, so the two servers race to start the
    // app; only one launch may be primary, and any others must be recorded as handedOver.
    const auto first = bundle.startClient(oneCall);
    const auto second = bundle.startClient(oneCall);
    expectEchoed(McpBundle::report(*first));
    expectEchoed(McpBundle::report(*second));

    EXPECT_EQ(primaries().size(), 1);
    for (const QJsonObject& launch : StandIn::launches()) {
        EXPECT_TRUE(launch["role"] == QLatin1String("primary") ||
                    launch["role"] == QLatin1String("handedOver"));
    }
}
