// The real app serving the agent bridge at launch, with no window and no display, reached by the
// real MCP server.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentAuditLog.h"
#include "Shared/Agent/AgentEndpoint.h"

using namespace zephrilon;

namespace {

// Drops the display variables, so the app and the server start with no display to use and no
// platform forced.
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QLatin1String(name));
    }
    return environment;
}

TEST(AppBridge, TheAppServesTheBridgeAtLaunchWithoutADisplay) {
    QProcess app;
    app.setProcessEnvironment(withoutDisplay());
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zephrilon"), {});
    ASSERT_TRUE(app.waitForStarted());
    // If an ASSERT ends the test early, the app is stopped by SIGTERM, then killed if it has not
    // exited within two minutes.
    auto quit = qScopeGuard([&] {
        ::kill(pid_t(app.processId()), SIGTERM);
        if (!app.waitForFinished(120000)) {
            app.kill();
            app.waitForFinished();
        }
    });
    // The endpoint file exists only once the app serves the bridge, so the server must not start
    // before it appears.
    ASSERT_TRUE(fixtures::eventually([] { return AgentEndpoint::load().has_value(); }, 60));

    // The MCP server finds the app through "agent.json" and forwards the call.
    QProcess server;
    server.setProcessEnvironment(withoutDisplay());
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zephrilon-mcp"), {});
    ASSERT_TRUE(server.waitForStarted());
    // One JSON-RPC request on one line. Closing the write channel ends the server's input, so it
    // exits after replying, and waitForFinished depends on that.
    server.write(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":"
        "{\"name\":\"drive_status\",\"arguments\":{}}}\n");
    server.closeWriteChannel();
    ASSERT_TRUE(server.waitForFinished(60000));
    const QJsonObject reply = QJsonDocument::fromJson(server.readAllStandardOutput()).object();
    const QJsonObject result = reply.value("result").toObject();
    EXPECT_FALSE(result.value("isError").toBool()) << QJsonDocument(reply).toJson().toStdString();
    const QJsonObject status =
        QJsonDocument::fromJson(result.value("content")[0]["text"].toString().toUtf8()).object();
    EXPECT_EQ(status, (QJsonObject{{"drives", QJsonArray()}, {"agent_access_enabled", false}}));

    // The server's probe and the call itself, both audited by the app.
    const auto audit = AgentAuditLog::load();
    ASSERT_TRUE(audit);
    // At least one entry is needed, and every entry must be this zero-drive listing.
    EXPECT_GE(audit->entries.size(), 1);
    for (const AgentAuditEntry& entry : audit->entries) {
        EXPECT_EQ(entry.summary(), QStringLiteral("drive_status \u2014 listed 0 drive(s)"));
    }
    // The guard is dismissed so that this orderly quit's exit code is checked.
    quit.dismiss();
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(120000));
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
