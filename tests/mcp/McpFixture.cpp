#include "McpFixture.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include "Platform/Core/FreePort.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "support/ChildProcess.h"

namespace zephrilon::fixtures {

namespace {

// A failed open or permission change fails the test, but a fatal assertion inside this helper only
// returns from the helper, so the constructor goes on without the file.
void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

// Each non-empty line becomes one object. A missing file gives an empty list, and a line that is
// not a JSON object gives an empty object, so connections() still counts it.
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

// A listener of the user "nobody" on the given port: it counts the connections it accepts and
// the bytes they bring, and reports both when its standard input ends.
int otherUserListener(const QStringList& arguments) {
    // Supplementary groups go first and the group before the user, because once the user has
    // changed the process may no longer change its groups; exit codes 2 and 3 surface in the
    // Squatter's failure message.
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
    // End of standard input, a read of 0 bytes, is the signal to report; expectTriedAndSentNothing
    // triggers it by closing its write channel and then splits "connections N bytes M" into four
    // words.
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
    // The Squatter constructor waits for exactly this line before writing the endpoint file, so it
    // must come before the event loop starts.
    std::printf("listening\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
// Registers the entry under the name the Squatter passes to startChild.
ZEPHRILON_CHILD_ENTRY(otherUserListener, otherUserListener);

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
    // For missing nothing is written, so bin holds the server alone.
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

// The client's standard error goes to the test's own; the environment is replaced only when
// setCallWait was called, otherwise it is inherited. The plan goes in on standard input and the
// channel is closed so the script sees its end.
std::unique_ptr<QProcess> McpBundle::startClient(const QJsonArray& plan) const {
    auto client = std::make_unique<QProcess>();
    client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (callWait_) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEPHRILON_MCP_CALL_MILLISECONDS"),
                           QString::number(*callWait_));
        client->setProcessEnvironment(environment);
    }
    client->start(QStringLiteral("node"),
                  {QStringLiteral(ZEPHRILON_MCP_SCRIPTS "/client.mjs"), program()});
    // The plan may be larger than one command-line argument can be.
    client->write(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    client->closeWriteChannel();
    return client;
}

// Waits up to five minutes; on a parse failure the test is failed and an empty object comes back,
// so later lookups find nothing.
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

// Polls every 20 ms for up to 30 s until AgentEndpoint::load succeeds, so calls made afterwards
// find the bridge's endpoint.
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

// A step without content yields an empty string, as indexing a missing key gives an undefined
// value.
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

qsizetype connections() {
    return readRecords(QStringLiteral("connections.jsonl")).size();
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

Squatter::Squatter() {
    const int port = freeLoopbackPort();
    listener_ = startChild(QStringLiteral("otherUserListener"), {QString::number(port)},
                           QProcess::SeparateChannels);
    // Standard output is kept apart from standard error so that this first line is the listener's
    // own.
    listening_ = listener_->waitForReadyRead(30000) && listener_->readLine() == "listening\n";
    EXPECT_TRUE(listening_) << "the other user's listener did not start, exit "
                            << listener_->exitCode();
    // The endpoint file outlived the app, and another user took its port.
    AgentEndpoint{1, port, QStringLiteral("token-the-squatter-must-not-see")}.write(
        AgentEndpoint::fileURL());
}

// After expectTriedAndSentNothing the listener has already ended and nothing is done here.
Squatter::~Squatter() {
    if (listener_->state() != QProcess::NotRunning) {
        listener_->kill();
        listener_->waitForFinished(10000);
    }
}

void Squatter::expectTriedAndSentNothing() {
    listener_->closeWriteChannel();
    ASSERT_TRUE(listener_->waitForFinished(30000));
    const QByteArray output = listener_->readAllStandardOutput();
    // For "connections 1 bytes 0" the words are ["connections","1","bytes","0"], so indices 1 and
    // 3 hold the two counts.
    const QList<QByteArray> counts = output.trimmed().split(' ');
    ASSERT_EQ(counts.size(), 4) << output.toStdString() << " exit " << listener_->exitCode();
    EXPECT_GE(counts[1].toInt(), 1) << "the server never tried the squatter's port";
    EXPECT_EQ(counts[3].toInt(), 0) << "bytes reached the other user's listener";
}

}  // namespace zephrilon::fixtures
