// The bridge under hostile input, from a fixed seed: random bytes, frames cut short or over the
// size limit, deep nesting, invalid UTF-8, wrong tokens and versions, requests run together,
// many connections at once and peers that vanish mid-frame.

#include <gtest/gtest.h>
#include <QFile>
#include <QSet>
#include <memory>
#include <random>

#include "../Daemon/DaemonTestSupport.h"
#include "App/Agent/AgentConnection.h"
#include "App/Agent/AgentServer.h"
#include "App/Model/AppModel.h"
#include "BridgeTesting.h"

namespace zephrilon {
namespace {

using fixtures::outcome;
using fixtures::Peer;

const QString malformed = QStringLiteral("Malformed request.");
const QString notAuthorised = QStringLiteral("Not authorised.");
const QString outOfDate = QStringLiteral("This helper is out of date. Reinstall Zephrilon.");
const QString tooLarge = QStringLiteral(
    "That request is larger than Zephrilon takes in one call: 1 MiB (1,048,576 bytes), the "
    "content of a file included. Nothing was done.");

// The process's resident memory in bytes, from /proc.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

// One peer's script: what it writes on one connection (then half-closes), and the outcomes it
// must get back, in order; none for a peer that vanishes.
struct Script {
    QString kind;
    QList<QByteArray> pieces;
    QStringList expected;
    bool vanishes = false;
    int validRequests = 0;
};

class Fuzzer {
public:
    Fuzzer(QString token, quint32 seed) : token_(std::move(token)), random_(seed) {}

    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

    QByteArray randomBytes(int size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& byte : bytes) {
            byte = char(below(256));
        }
        return bytes;
    }

    QByteArray valid() const { return fixtures::request(token_); }

    // The kinds of script, by number.
    static constexpr int kinds = 10;

    Script script(int kind) {
        const QByteArray request = valid();
        switch (kind) {
            case 0: {
                // Random bytes, of which the first is no white space: at least one refusal.
                QByteArray bytes = randomBytes(1 + below(8192));
                bytes[0] = char(below(2) == 0 ? '{' : '!' + below(90));
                return {"random bytes", {bytes}, {}};
            }
            case 1:
                return {
                    "truncated", {request.left(1 + below(int(request.size()) - 1))}, {malformed}};
            case 2: {
                QByteArray huge = "{\"content\":\"" + QByteArray(1024 * 1024 + below(65536), 'a');
                return {"over the cap", {huge, request, randomBytes(below(4096))}, {tooLarge}};
            }
            case 3: {
                const int depth = 513 + below(100'000);
                const QByteArray nested =
                    below(2) == 0
                        ? QByteArray("{\"a\":").repeated(depth) + "1" + QByteArray(depth, '}')
                        : "{\"a\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
                return {"deep nesting", {nested}, {malformed}};
            }
            case 4: {
                QByteArray broken = request;
                broken.replace("drive_status", below(2) == 0 ? "drive_\xff\xfe" : "drive_\xc3(");
                return {"invalid UTF-8", {broken}, {malformed}};
            }
            case 5: {
                const QString wrong = QString::fromLatin1(randomBytes(32).toBase64(
                    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
                return {"wrong credentials",
                        {fixtures::request(wrong), fixtures::request(token_, "drive_status", 0),
                         fixtures::request(wrong, "drive_status", 2)},
                        {notAuthorised, outOfDate, notAuthorised}};
            }
            case 6:
                return {"requests run together",
                        {request + "{\"x\":1}" + request + " \n"},
                        {"ok", malformed, "ok"},
                        false,
                        2};
            case 7: {
                Script vanishing{
                    "vanishing mid-frame", {request.left(below(int(request.size())))}, {}};
                vanishing.vanishes = true;
                return vanishing;
            }
            case 8: {
                // Pieces of random sizes, with the piece boundaries anywhere.
                QList<QByteArray> pieces;
                for (qsizetype from = 0; from < request.size();) {
                    const int size = 1 + below(16);
                    pieces.append(request.mid(from, size));
                    from += size;
                }
                return {"scattered", pieces, {"ok"}, false, 1};
            }
            default:
                return {"valid", {request}, {"ok"}, false, 1};
        }
    }

private:
    QString token_;
    std::mt19937 random_;
};

// Runs one script on its own connection; what went wrong, if anything.
QString run(const Script& script, quint16 port) {
    Peer peer(port);
    if (!peer.isConnected()) {
        return script.kind + ": could not connect";
    }
    for (const QByteArray& piece : script.pieces) {
        peer.send(piece);
    }
    if (script.vanishes) {
        peer.vanish();
        return {};
    }
    peer.halfClose();
    QStringList outcomes;
    for (const QByteArray& reply : peer.repliesUntilClosed()) {
        outcomes.append(outcome(reply));
    }
    if (script.kind == QLatin1String("random bytes")) {
        // Each frame the bytes break into is refused; how many there are depends on the bytes.
        if (outcomes.isEmpty() || outcomes.count(malformed) != outcomes.size()) {
            return script.kind + ": " + outcomes.join(QStringLiteral(" | "));
        }
        return {};
    }
    if (outcomes != script.expected) {
        return script.kind + ": " + outcomes.join(QStringLiteral(" | "));
    }
    return {};
}

TEST(AgentServerFuzz, RefusesEveryBadFrameKeepsServingAndAuditsOnlyValidRequests) {
    AppModel model;
    model.agentServer().start(model);
    const AgentEndpoint published = fixtures::endpoint();
    const quint16 port = quint16(published.port);
    const qint64 residentBefore = residentBytes();

    Fuzzer fuzzer(published.token, 20261213);
    int validRequests = 0;
    QStringList problems;
    for (int round = 0; round < 6 * Fuzzer::kinds; ++round) {
        const Script script = fuzzer.script(round % Fuzzer::kinds);
        validRequests += script.validRequests;
        const QString problem = fixtures::serving<QString>([&] { return run(script, port); });
        if (!problem.isEmpty()) {
            problems.append(problem);
        }
    }

    // As many connections at once as the bridge holds, each with a valid request and one of
    // garbage, answered in any order across connections.
    const int crowd = AgentServer::maximumConnections;
    const QString crowdProblem = fixtures::serving<QString>([&] {
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < crowd; ++i) {
            peers.push_back(std::make_unique<Peer>(port));
            peers.back()->send(fuzzer.valid() + "{]");
        }
        for (const auto& peer : peers) {
            peer->halfClose();
            QStringList outcomes;
            for (const QByteArray& reply : peer->repliesUntilClosed()) {
                outcomes.append(outcome(reply));
            }
            if (outcomes != QStringList{"ok", malformed}) {
                return QStringLiteral("crowd: ") + outcomes.join(QStringLiteral(" | "));
            }
        }
        return QString();
    });
    if (!crowdProblem.isEmpty()) {
        problems.append(crowdProblem);
    }
    validRequests += crowd;
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    // Still serving, with nothing left over from the run.
    const QString last = fixtures::serving<QString>([&] {
        Peer peer(port);
        peer.send(fuzzer.valid());
        return outcome(peer.reply().value_or(QByteArray()));
    });
    EXPECT_EQ(last, QStringLiteral("ok"));
    ++validRequests;
    EXPECT_TRUE(fixtures::eventually([&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The last peer's connection may still be open: it has not closed its side.
        return model.agentServer().findChildren<AgentConnection*>().size() <= 1;
    }));
    // Frames of up to 1 MiB and over came by; none of them stays.
    EXPECT_LT(residentBytes() - residentBefore, 64 * 1024 * 1024);

    // Exactly the valid requests were audited.
    ASSERT_LE(validRequests, 200);
    EXPECT_EQ(model.agentAudit().entries.size(), validRequests);
    for (const AgentAuditEntry& entry : model.agentAudit().entries) {
        EXPECT_EQ(entry.tool, QStringLiteral("drive_status"));
        EXPECT_TRUE(entry.allowed);
    }
}

}  // namespace
}  // namespace zephrilon
