#pragma once

// Talking to a real agent bridge over loopback TCP. The bridge runs on the test's event loop,
// so the peers here use plain blocking sockets on threads of their own (`serving`).

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <future>

#include "Shared/Agent/AgentEndpoint.h"
#include "Shared/Agent/AgentProtocol.h"

namespace zephrilon::fixtures {

// Runs `peer` on a thread of its own while this thread's event loop turns, and gives its
// result.
template <typename Result>
Result serving(std::function<Result()> peer) {
    auto done = std::async(std::launch::async, std::move(peer));
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done.get();
}

// What "agent.json" holds now; a test fails without it.
AgentEndpoint endpoint();

// A request's JSON text, compact.
QByteArray request(const QString& token, const QString& tool = QStringLiteral("drive_status"),
                   qint64 version = 1);

// One client connection to 127.0.0.1, blocking, with a receive time-out of 20 s so a missing
// reply fails the test instead of hanging it.
class Peer {
public:
    explicit Peer(quint16 port);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool isConnected() const { return descriptor_ >= 0; }
    bool send(const QByteArray& bytes);
    // Closes the sending side only: the bridge may still answer.
    void halfClose();
    // Drops the connection with a reset, as a peer that vanishes does.
    void vanish();
    // The next reply line, without its line feed; nothing when the bridge closed the
    // connection (or nothing came in time) first.
    std::optional<QByteArray> reply();
    // Every reply line until the bridge closes the connection.
    QList<QByteArray> repliesUntilClosed();
    // True when the bridge closes the connection, or resets it, without sending a byte.
    bool closedWithoutReply();

private:
    int descriptor_ = -1;
    QByteArray received_;
    bool ended_ = false;
};

// The reply's "error" sentence, or "ok" for a success; "unreadable" when it does not decode.
QString outcome(const QByteArray& reply);

}  // namespace zephrilon::fixtures
