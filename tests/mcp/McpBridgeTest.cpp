// How zephrilon-mcp finds, checks and starts the app, driven by the SDK client. The `zephrilon`
// it starts is the stand-in for the app's bridge (McpFixture.h) or a program that cannot serve.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include "McpFixture.h"
#include "Platform/Core/FreePort.h"
#include "Platform/Core/Paths.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "support/ChildProcess.h"

using namespace zephrilon;
using namespace zephrilon::fixtures;

namespace {

const QJsonArray oneCall{
    QJsonObject{{"op", "call"}, {"name", "echo"}, {"arguments", QJsonObject{{"n", 1}}}}};
const char* const notStarted =
    "Zephrilon could not be started. Open it once from your applications menu, then try again.";

QList<QJsonObject> primaries() {
    QList<QJsonObject> result;
    for (const QJsonObject& launch : StandIn::launches()) {
        if (launch["role"] == QLatin1String("primary")) {
            result.append(launch);
        }
    }
    return result;
}

void expectEchoed(const QJsonObject& report) {
    const QJsonArray steps = report["steps"].toArray();
    ASSERT_EQ(steps.size(), 1) << QJsonDocument(report).toJson().toStdString();
    EXPECT_FALSE(steps[0]["isError"].toBool()) << callText(steps[0]).toStdString();
    EXPECT_TRUE(callText(steps[0]).contains("\"tool\": \"echo\""))
        << callText(steps[0]).toStdString();
}

// A listener of the user "nobody" on the given port: it counts the connections it accepts and
// the bytes they bring, and reports both when its standard input ends.
int otherUserListener(const QStringList& arguments) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        return 2;
    }
    // Created after the switch, so the kernel lists the socket as nobody's.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, quint16(arguments.value(0).toUInt()))) {
        return 3;
    }
    qint64 connections = 0;
    qint64 bytes = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            ++connections;
            QObject::connect(socket, &QTcpSocket::readyRead,
                             [&bytes, socket] { bytes += socket->readAll().size(); });
        }
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            std::printf("connections %lld bytes %lld\n", qlonglong(connections), qlonglong(bytes));
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    std::printf("listening\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
ZEPHRILON_CHILD_ENTRY(otherUserListener, otherUserListener);

}  // namespace

TEST(McpBridge, StartsTheAppWhenNoneRunsDetachedWithQuietOutputAndFromHome) {
    McpBundle bundle;
    expectEchoed(bundle.runClient(oneCall));

    const QList<QJsonObject> launches = StandIn::launches();
    ASSERT_EQ(launches.size(), 1);
    const QJsonObject launch = launches.first();
    EXPECT_EQ(launch["role"].toString(), "primary");
    EXPECT_NE(launch["session"].toInteger(), ::getsid(0));
    EXPECT_EQ(launch["cwd"].toString(), QDir::homePath());
    for (const char* descriptor : {"0", "1", "2"}) {
        EXPECT_EQ(launch["stdio"][descriptor].toString(), "/dev/null") << descriptor;
    }
    // The SDK passes HOME but no runtime folder: the server adds the login session's when the
    // user has one.
    const QJsonObject environment = launch["environment"].toObject();
    EXPECT_EQ(environment["HOME"].toString(), QDir::homePath());
    const QString runtime = QStringLiteral("/run/user/%1").arg(::getuid());
    struct stat status {};
    const bool hasRuntime = ::lstat(QFile::encodeName(runtime).constData(), &status) == 0 &&
                            S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
                            (status.st_mode & 07777) == 0700;
    EXPECT_EQ(environment["XDG_RUNTIME_DIR"],
              hasRuntime ? QJsonValue(runtime) : QJsonValue(QJsonValue::Null));
    EXPECT_EQ(StandIn::requestedTools(), (QStringList{"drive_status", "echo"}));
}

TEST(McpBridge, PicksUpTheFreshEndpointWhenTheFileNamesADeadPort) {
    McpBundle bundle;
    const AgentEndpoint stale{1, freeLoopbackPort(), QStringLiteral("stale-token")};
    stale.write(AgentEndpoint::fileURL());

    expectEchoed(bundle.runClient(oneCall));
    EXPECT_EQ(primaries().size(), 1);
    const auto fresh = AgentEndpoint::load();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->port, stale.port);
    for (const QJsonObject& request : StandIn::requests()) {
        EXPECT_EQ(request["token"].toString(), fresh->token);
    }
}

TEST(McpBridge, SendsNothingToAListenerOfAnotherUser) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "running a listener as another user needs root";
    }
    McpBundle bundle;
    const int port = freeLoopbackPort();
    const auto listener = startChild(QStringLiteral("otherUserListener"), {QString::number(port)},
                                     QProcess::SeparateChannels);
    ASSERT_TRUE(listener->waitForReadyRead(30000));
    ASSERT_EQ(listener->readLine(), "listening\n");
    // The endpoint file outlived the app, and another user took its port.
    AgentEndpoint{1, port, QStringLiteral("token-the-squatter-must-not-see")}.write(
        AgentEndpoint::fileURL());

    expectEchoed(bundle.runClient(oneCall));
    EXPECT_EQ(primaries().size(), 1);

    listener->closeWriteChannel();
    ASSERT_TRUE(listener->waitForFinished(30000));
    const QByteArray output = listener->readAllStandardOutput();
    const QList<QByteArray> counts = output.trimmed().split(' ');
    ASSERT_EQ(counts.size(), 4) << output.toStdString() << " exit " << listener->exitCode();
    EXPECT_GE(counts[1].toInt(), 1) << "the server never tried the squatter's port";
    EXPECT_EQ(counts[3].toInt(), 0) << "bytes reached the other user's listener";
}

TEST(McpBridge, AnAppThatRefusesTheTokenCountsAsRunning) {
    McpBundle bundle;
    bundle.startApp();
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
