#include "McpFixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "support/ChildProcess.h"

namespace zephrilon::fixtures {

namespace {

void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

QList<QJsonObject> readRecords(const QString& name) {
    QFile file(Paths::join(Paths::home(), QStringLiteral("standin/") + name));
    QList<QJsonObject> records;
    if (!file.open(QIODevice::ReadOnly)) {
        return records;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) {
            records.append(QJsonDocument::fromJson(line).object());
        }
    }
    return records;
}

}  // namespace

McpBundle::McpBundle(TestApp app) {
    const QString bin = folder_.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    // A copy, not a link: the server looks for the app beside the file it runs from.
    EXPECT_TRUE(QFile::copy(QStringLiteral(ZEPHRILON_MCP_PROGRAM), program()));
    const QString appPath = bin + QStringLiteral("/zephrilon");
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QByteArray standIn = "#!/bin/sh\nZEPHRILON_TEST_CHILD=standInApp exec '" +
                               QFile::encodeName(self) + "' \"$@\"\n";
    switch (app) {
        case TestApp::standIn:
            writeFile(appPath, standIn, executable);
            break;
        case TestApp::missing:
            break;
        case TestApp::notExecutable:
            writeFile(appPath, standIn, QFile::ReadOwner | QFile::WriteOwner);
            break;
        case TestApp::exitsAtOnce:
            writeFile(appPath, "#!/bin/sh\nexit 0\n", executable);
            break;
        case TestApp::real:
            EXPECT_TRUE(QFile::link(QStringLiteral(ZEPHRILON_APP_PROGRAM), appPath));
            break;
    }
}

McpBundle::~McpBundle() {
    StandIn::endAll();
    if (app_) {
        app_->waitForFinished(10000);
    }
}

QString McpBundle::program() const {
    return folder_.path() + QStringLiteral("/bin/zephrilon-mcp");
}

std::unique_ptr<QProcess> McpBundle::startClient(const QJsonArray& plan) const {
    auto client = std::make_unique<QProcess>();
    client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client->start(QStringLiteral("node"),
                  {QStringLiteral(ZEPHRILON_MCP_SCRIPTS "/client.mjs"), program()});
    // The plan may be larger than one command-line argument can be.
    client->write(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    client->closeWriteChannel();
    return client;
}

QJsonObject McpBundle::report(QProcess& client) {
    EXPECT_TRUE(client.waitForFinished(300000)) << "the SDK client did not finish";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << "the SDK client failed (is tests/mcp/node_modules "
                                       "installed? scripts/install-deps.sh does it)";
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(client.readAllStandardOutput(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

void McpBundle::startApp() {
    app_ = startChild(QStringLiteral("standInApp"), {});
    const QDeadlineTimer deadline(30000);
    while (!AgentEndpoint::load() && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    EXPECT_TRUE(AgentEndpoint::load()) << "the stand-in wrote no endpoint file";
}

QJsonObject McpBundle::runClient(const QJsonArray& plan) const {
    const auto client = startClient(plan);
    return report(*client);
}

QString callText(const QJsonValue& step) {
    return step[QStringLiteral("content")][0][QStringLiteral("text")].toString();
}

namespace StandIn {

QList<QJsonObject> launches() {
    return readRecords(QStringLiteral("launches.jsonl"));
}

QList<QJsonObject> requests() {
    return readRecords(QStringLiteral("requests.jsonl"));
}

QStringList requestedTools() {
    QStringList tools;
    for (const QJsonObject& request : requests()) {
        tools.append(request.value(QStringLiteral("tool")).toString());
    }
    return tools;
}

void endAll() {
    for (const QJsonObject& launch : launches()) {
        const qint64 pid = launch.value(QStringLiteral("pid")).toInteger();
        const quint64 startTime =
            launch.value(QStringLiteral("startTime")).toString().toULongLong();
        if (launch.value(QStringLiteral("role")) != QLatin1String("primary") ||
            !ProcessTable::isAlive(pid, startTime)) {
            continue;
        }
        ::kill(pid_t(pid), SIGTERM);
        const QDeadlineTimer deadline(10000);
        while (ProcessTable::isAlive(pid, startTime) && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        if (ProcessTable::isAlive(pid, startTime)) {
            ::kill(pid_t(pid), SIGKILL);
        }
    }
}

}  // namespace StandIn

}  // namespace zephrilon::fixtures
