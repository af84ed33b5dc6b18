#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <algorithm>
#include <functional>
#include <list>
#include <thread>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentConnection.h"
#include "App/Agent/AgentServer.h"
#include "App/Model/AppModel.h"
#include "BridgeTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "support/ChildProcess.h"
#include "support/FileMode.h"

namespace zephrilon {
namespace {

using fixtures::outcome;
using fixtures::Peer;
using fixtures::serving;

constexpr uid_t nobody = 65534;
constexpr int cannotChangeUser = 77;
constexpr int answered = 3;

const QString malformed = QStringLiteral("Malformed request.");
const QString notAuthorised = QStringLiteral("Not authorised.");

// A bridge started by its model, as the app's start-up does, with the token and port it
// published.
class AgentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.agentServer().start(model);
        ASSERT_TRUE(model.agentServer().isListening());
        const AgentEndpoint published = fixtures::endpoint();
        token = published.token;
        port = quint16(published.port);
        ASSERT_EQ(model.agentServer().port(), port);
    }

    // The outcomes of the replies to `pieces`, written one after another on one connection
    // (with `pause` between them) and followed by a half-close, up to the bridge's close.
    QStringList exchange(const QList<QByteArray>& pieces,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0)) const {
        return serving<QStringList>([&] {
            Peer peer(port);
            for (const QByteArray& piece : pieces) {
                if (!peer.send(piece)) {
                    break;
                }
                std::this_thread::sleep_for(pause);
            }
            peer.halfClose();
            QStringList outcomes;
            for (const QByteArray& reply : peer.repliesUntilClosed()) {
                outcomes.append(outcome(reply));
            }
            return outcomes;
        });
    }

    QByteArray valid() const { return fixtures::request(token); }

    // Connections still open on the bridge.
    qsizetype openConnections() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return model.agentServer().findChildren<AgentConnection*>().size();
    }

    AppModel model;
    QString token;
    quint16 port = 0;
};

TEST_F(AgentServerTest, ChecksTheRequestInOrderAndAuditsOnlyWhatReachesATool) {
    const struct {
        const char* name;
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {"not JSON", "{hello}", malformed},
        {"no arguments",
         QStringLiteral(R"({"version":1,"token":"%1","tool":"drive_status"})").arg(token).toUtf8(),
         malformed},
        {"a version in quotes",
         QStringLiteral(R"({"version":"1","token":"%1","tool":"drive_status","arguments":{}})")
             .arg(token)
             .toUtf8(),
         malformed},
        {"a wrong token and a wrong version", fixtures::request(token + 'x', "drive_status", 2),
         notAuthorised},
        {"the token in another case", fixtures::request(token.toLower(), "drive_status"),
         notAuthorised},
        {"a wrong version", fixtures::request(token, "drive_status", 2),
         QStringLiteral("This helper is out of date. Reinstall Zephrilon.")},
        {"a tool name in another case", fixtures::request(token, "Drive_Status"),
         QStringLiteral("Unknown tool Drive_Status.")},
        {"a hyphen for the underscore", fixtures::request(token, "drive-status"),
         QStringLiteral("Unknown tool drive-status.")},
        {"a valid request", valid(), QStringLiteral("ok")},
        // The MCP server's probe: answered by the bridge itself, and no tool runs.
        {"a request that names no tool", fixtures::request(token, QString()), QStringLiteral("ok")},
        // Last: the rest of the piece that holds input not starting with "{" is dropped.
        {"not even an object", "hello", malformed},
    };
    // One connection carries them all: a refusal leaves it open.
    QList<QByteArray> pieces;
    QStringList expected;
    for (const auto& row : cases) {
        pieces.append(row.bytes);
        expected.append(row.expected);
    }
    EXPECT_EQ(exchange(pieces), expected);

    ASSERT_EQ(model.agentAudit().entries.size(), 1);
    EXPECT_EQ(model.agentAudit().entries.first().tool, QStringLiteral("drive_status"));
}

TEST_F(AgentServerTest, ReassemblesRequestsHoweverTheyArriveAndAnswersEachInOrder) {
    const QByteArray request = valid();
    QList<QByteArray> bytes;
    for (const char byte : request) {
        bytes.append(QByteArray(1, byte));
    }
    const QByteArray overCap =
        "{\"tool\":\"" + QByteArray(1024 * 1024, 'x') + "\"}" + valid() + QByteArray(4096, 'y');
    const struct {
        const char* name;
        QList<QByteArray> pieces;
        std::chrono::milliseconds pause;
        QStringList expected;
    } cases[] = {
        {"byte by byte with pauses", bytes, std::chrono::milliseconds(1), {"ok"}},
        {"two requests in one write",
         {fixtures::request(token + 'x') + request},
         {},
         {notAuthorised, "ok"}},
        {"a trailing line feed and white space", {request + "\n \t\r\n"}, {}, {"ok"}},
        {"a request split inside its token",
         {request.left(request.indexOf(token.toUtf8()) + 10),
          request.mid(request.indexOf(token.toUtf8()) + 10)},
         std::chrono::milliseconds(50),
         {"ok"}},
        {"braces and quotes inside strings",
         {*AgentProtocol::Request{
             1,
             token,
             QStringLiteral("drive_status"),
             {{QStringLiteral("note"), AnyCodable(QStringLiteral("}{ \"\\\" }"))}}}
               .encode()},
         {},
         {"ok"}},
        {"input that does not start with a brace", {"[1]" + request}, {}, {malformed}},
        {"a request cut short by the half-close", {request.chopped(5)}, {}, {malformed}},
        {"a request over 1 MiB, and what follows it",
         {overCap},
         {},
         {QStringLiteral("That request is larger than Zephrilon takes in one call: 1 MiB "
                         "(1,048,576 bytes), the content of a file included. Nothing was done.")}},
        {"nothing at all", {}, {}, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exchange(row.pieces, row.pause), row.expected);
    }
    // Every connection closed once its peer had closed its side and been answered.
    EXPECT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return openConnections() == 0;
    }));
}

TEST_F(AgentServerTest, HoldsAtMostThirtyTwoConnections) {
    // Peers that each hold the start of a request open, as the app's memory would fill up.
    const QByteArray unfinished = "{\"tool\":\"" + QByteArray(64 * 1024, 'x');
    std::list<Peer> peers;
    for (int index = 0; index < AgentServer::maximumConnections; ++index) {
        ASSERT_TRUE(peers.emplace_back(port).send(unfinished));
    }
    ASSERT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return openConnections() == AgentServer::maximumConnections;
    }));

    // One more is closed unread, even with a whole request.
    EXPECT_TRUE(serving<bool>([&] {
        Peer peer(port);
        peer.send(valid());
        return peer.closedWithoutReply();
    }));
    EXPECT_EQ(openConnections(), AgentServer::maximumConnections);
    EXPECT_TRUE(model.agentAudit().entries.isEmpty());

    // Once one goes, the next is served.
    peers.pop_front();
    ASSERT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return openConnections() == AgentServer::maximumConnections - 1;
    }));
    EXPECT_EQ(exchange({valid()}), QStringList{"ok"});
}

TEST_F(AgentServerTest, ClosesAConnectionThatSendsNoWholeRequestInTime) {
    const auto patience = AgentServer::requestTimeout();
    AgentServer::setRequestTimeout(std::chrono::milliseconds(300));
    const auto restore = qScopeGuard([patience] { AgentServer::setRequestTimeout(patience); });

    const struct {
        const char* name;
        // The peer's part: true when the bridge cut it off.
        std::function<bool(Peer&)> peer;
    } cases[] = {
        {"connected and silent", [](Peer& peer) { return peer.closedWithoutReply(); }},
        {"the start of a request",
         [](Peer& peer) {
             peer.send("{\"version\":1,");
             return peer.closedWithoutReply();
         }},
        // Bytes that never finish a request do not buy time: a byte every 50 ms (for 10 s at
        // most, far beyond the limit) is cut off all the same.
        {"a request that never ends",
         [](Peer& peer) {
             if (!peer.send("{\"tool\":\"")) {
                 return false;
             }
             for (int step = 0; step < 200; ++step) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 if (!peer.send("x")) {
                     return true;
                 }
             }
             return false;
         }},
        // A request answered, and then nothing: the time starts again after the reply.
        {"one request, then silence",
         [this](Peer& peer) {
             peer.send(valid());
             const auto reply = peer.reply();
             return reply && outcome(*reply) == "ok" && peer.closedWithoutReply();
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(serving<bool>([&] {
            Peer peer(port);
            return row.peer(peer);
        }));
    }
    EXPECT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return openConnections() == 0;
    }));
}

TEST_F(AgentServerTest, ClosesIdleConnectionsSoThatTheyCannotHoldTheBridge) {
    // Every connection the bridge holds: peers that say nothing at all, peers that make a
    // request, take the reply and then say nothing, and one that sends the start of a request.
    std::list<Peer> peers;
    for (int index = 0; index < AgentServer::maximumConnections - 1; ++index) {
        Peer& peer = peers.emplace_back(port);
        ASSERT_TRUE(peer.isConnected());
        if (index % 2 == 1) {
            ASSERT_TRUE(serving<bool>([&] {
                peer.send(valid());
                const auto reply = peer.reply();
                return reply && outcome(*reply) == "ok";
            }));
        }
    }
    Peer started(port);
    ASSERT_TRUE(started.send("{\"version\":1,"));

    // The silent ones are let go well before a request's time is up; the one that sent a byte
    // keeps its connection.
    EXPECT_TRUE(serving<bool>([&] {
        return std::all_of(peers.begin(), peers.end(),
                           [](Peer& peer) { return peer.closedWithoutReply(); });
    }));
    EXPECT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return openConnections() == 1;
    }));
    EXPECT_EQ(exchange({valid()}), QStringList{"ok"});
}

TEST_F(AgentServerTest, PublishesAPrivateEndpointFileAndKeepsItWhenStartedAgain) {
    const QString file = AgentServer::endpointFileURL();
    EXPECT_EQ(file, QDir::homePath() + "/.local/share/Zephrilon/agent.json");
    EXPECT_EQ(fixtures::fileMode(file), 0600);
    EXPECT_EQ(fixtures::fileMode(QFileInfo(file).path()), 0700);
    const AgentEndpoint published = fixtures::endpoint();
    EXPECT_EQ(published.version, 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(published.token).hasMatch())
        << published.token.toStdString();
    const QByteArray written = fixtures::readFile(file);

    // A later start-up only links the bridge to the model it names.
    AppModel other;
    QSignalSpy listening(&model.agentServer(), &AgentServer::isListeningChanged);
    model.agentServer().start(other);
    EXPECT_EQ(model.agentServer().model(), &other);
    EXPECT_EQ(model.agentServer().port(), port);
    EXPECT_EQ(listening.count(), 0);
    EXPECT_EQ(fixtures::readFile(file), written);
    EXPECT_EQ(exchange({valid()}), QStringList{"ok"});
    EXPECT_EQ(other.agentAudit().entries.size(), 1);
    EXPECT_TRUE(model.agentAudit().entries.isEmpty());
}

TEST(AgentServer, AnnouncesThatItListensAndAnswersThatTheAppIsNotReadyOnceItsModelIsGone) {
    AgentServer server;
    EXPECT_FALSE(server.isListening());
    EXPECT_FALSE(server.port());
    QSignalSpy listening(&server, &AgentServer::isListeningChanged);
    QSignalSpy portChanged(&server, &AgentServer::portChanged);
    {
        AppModel model;
        server.start(model);
    }
    EXPECT_TRUE(server.isListening());
    EXPECT_EQ(listening.count(), 1);
    EXPECT_EQ(portChanged.count(), 1);
    const AgentEndpoint published = fixtures::endpoint();
    EXPECT_EQ(published.port, *server.port());
    EXPECT_EQ(server.model(), nullptr);

    const auto reply = serving<std::optional<QByteArray>>([&] {
        Peer peer(quint16(published.port));
        peer.send(fixtures::request(published.token));
        return peer.reply();
    });
    ASSERT_TRUE(reply);
    EXPECT_EQ(outcome(*reply), QStringLiteral("Zephrilon is not ready."));
}

// Puts files of these sizes at the top of the drive into the catalog, each downloaded or not.
void catalogue(const QString& domain, const QList<std::pair<qint64, bool>>& files) {
    Catalog catalog(Catalog::defaultURL());
    QList<RcloneEntry> entries;
    for (const auto& [size, downloaded] : files) {
        const QString name = QStringLiteral("file%1").arg(entries.size());
        entries.append(
            RcloneEntry{name, name, size, std::nullopt, std::nullopt, false, std::nullopt, {}});
    }
    catalog.reconcile(domain, QString(), entries);
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i].second) {
            catalog.setMaterialized(true, catalog.item(domain, entries[i].path)->id);
        }
    }
}

TEST_F(AgentServerTest, DriveStatusListsEveryDriveSharedOrNotAndIsAudited) {
    const RuntimeConfig::Drive work{"app.zephrilon.work", "Work", "work:", "drive"};
    const RuntimeConfig::Drive photos{"app.zephrilon.photos", "Photos", "photos:", "local"};
    const RuntimeConfig::Drive backup{"app.zephrilon.backup", "Backup", "backup:", "s3"};
    // The installed rclone's own spelling of a featured backend.
    const RuntimeConfig::Drive archive{"app.zephrilon.archive", "Archive",
                                       "archive:", "google cloud storage"};
    // Work is registered, Photos not; Backup and Archive come after the health refresh and have
    // no entry.
    FileProviderDomain registeredDomain;
    registeredDomain.identifier = work.domainIdentifier;
    registeredDomain.displayName = work.displayName;
    FileProviderRegistry::write({{registeredDomain, "/nowhere/Work"}});
    model.setDrives({work, photos});
    runToCompletion(model.refreshHealth());
    model.setDrives({work, photos, backup, archive});
    const Health registered = model.health().value(work.domainIdentifier);
    // Without a running service, or without FUSE here, the registered drive needs attention.
    ASSERT_TRUE(registered.kind() == Health::Case::offline ||
                registered.kind() == Health::Case::attention);
    ASSERT_FALSE(registered.message().isEmpty());

    catalogue(work.domainIdentifier, {{1234, true}, {5000, false}, {66, true}});
    catalogue(photos.domainIdentifier, {{77, true}});
    AgentPermissions permissions;
    permissions.isEnabled = true;
    permissions.setLevel(AgentPermissions::Level::read, work.domainIdentifier);
    permissions.setLevel(AgentPermissions::Level::readWrite, backup.domainIdentifier);
    model.setAgentPermissions(permissions);

    const auto status = [&] {
        return serving<QByteArray>([&] {
            Peer peer(port);
            peer.send(valid());
            return peer.reply().value_or(QByteArray());
        });
    };
    const auto row = [](const char* name, const char* service, const QString& health,
                        qint64 downloaded, const char* access) {
        return QVariantMap{{"name", name},
                           {"service", service},
                           {"health", health},
                           {"downloaded_bytes", downloaded},
                           {"agent_access", access}};
    };
    const auto reply = AgentProtocol::Response::decode(status());
    ASSERT_TRUE(reply.ok);
    ASSERT_TRUE(reply.result);
    EXPECT_EQ(
        reply.result->value.toMap(),
        (QVariantMap{
            {"drives",
             QVariantList{row("Work", "Google Drive", registered.message(), 1300, "read"),
                          row("Photos", "local", "Not showing in the file manager", 77, "none"),
                          row("Backup", "Amazon S3 or compatible", "Ready", 0, "readWrite"),
                          row("Archive", "Google Cloud Storage", "Ready", 0, "none")}},
            {"agent_access_enabled", true},
        }));

    // With the switch off every drive is still listed, none of them shared.
    permissions.isEnabled = false;
    model.setAgentPermissions(permissions);
    const QVariantMap off = AgentProtocol::Response::decode(status()).result->value.toMap();
    EXPECT_EQ(off.value("agent_access_enabled"), false);
    for (const QVariant& drive : off.value("drives").toList()) {
        EXPECT_EQ(drive.toMap().value("agent_access"), "none");
    }

    ASSERT_EQ(model.agentAudit().entries.size(), 2);
    for (const AgentAuditEntry& entry : model.agentAudit().entries) {
        EXPECT_EQ(entry.summary(), "drive_status \u2014 listed 4 drive(s)");
        EXPECT_TRUE(entry.allowed);
    }
    EXPECT_EQ(AgentAuditLog::load(), model.agentAudit());
}

// Drops to the unprivileged user and, as many times as the third argument says, connects and
// sends a valid request (port and token in the arguments); reports whether anything came back.
int requestAsNobody(const QStringList& arguments) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        return cannotChangeUser;
    }
    for (int count = arguments.value(2).toInt(); count > 0; --count) {
        Peer peer(quint16(arguments.value(0).toUInt()));
        if (!peer.isConnected()) {
            return 1;
        }
        peer.send(fixtures::request(arguments.value(1)));
        if (!peer.closedWithoutReply()) {
            return answered;
        }
    }
    return 0;
}
ZEPHRILON_CHILD_ENTRY(requestAsNobody, requestAsNobody);

TEST_F(AgentServerTest, ClosesConnectionsOfOtherUsersUnreadEvenWithTheToken) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the tests do not run as root, so no child can change to another user";
    }
    // A refusal is logged at once, and those that follow within the interval as one count at
    // its end: 41 connections make a few lines, not 41.
    const auto interval = AgentServer::refusalLogInterval();
    AgentServer::setRefusalLogInterval(std::chrono::seconds(3));
    const auto restore = qScopeGuard([interval] { AgentServer::setRefusalLogInterval(interval); });
    fixtures::CategoryLog log("app.zephrilon.agent");
    constexpr int attempts = 41;
    const auto child =
        fixtures::startChild(QStringLiteral("requestAsNobody"),
                             {QString::number(port), token, QString::number(attempts)});
    while (child->state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        child->waitForFinished(10);
    }
    if (child->exitCode() == cannotChangeUser) {
        GTEST_SKIP() << "this machine does not let a process change to uid " << nobody;
    }
    EXPECT_EQ(child->exitCode(), 0) << "the other user's request was answered";
    EXPECT_TRUE(model.agentAudit().entries.isEmpty());
    const QRegularExpression more(
        QStringLiteral("^refused (\\d+) more connection\\(s\\) from "
                       "other users$"));
    const auto refusals = [&] {
        QStringList lines = log.lines().filter(QStringLiteral("refused"));
        int counted = lines.isEmpty() ? 0 : 1;
        for (const QString& line : lines.mid(1)) {
            counted += more.match(line).captured(1).toInt();
        }
        return std::pair(lines, counted);
    };
    EXPECT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        return refusals().second == attempts;
    })) << log.lines().join(u'\n').toStdString();
    const QStringList lines = refusals().first;
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("refused a connection from another user"));
    EXPECT_LE(lines.size(), 3) << lines.join(u'\n').toStdString();

    EXPECT_EQ(exchange({valid()}), QStringList{"ok"});
    EXPECT_EQ(model.agentAudit().entries.size(), 1);
}

}  // namespace
}  // namespace zephrilon
