#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <memory>
#include <optional>

#include "Shared/Agent/AgentProtocol.h"

class QTcpSocket;

namespace zephrilon {

// Exchanges with the app's agent bridge on 127.0.0.1: one request out, one reply line in, with
// blocking socket calls that end at a deadline. The connection stays open after an exchange
// that ended cleanly, so the next one skips the connection's set-up and the owner check; any
// other outcome closes it, and the next exchange connects anew.
class BridgeConnection {
public:
    // The most a reply may take, its line feed included.
    static constexpr qsizetype maximumReply = AgentProtocol::maximumReply;

    struct Exchange {
        bool answered = false;  // at least one byte came back
        bool timedOut = false;  // the deadline passed before the reply was whole
        // The app closed the connection, or it failed, after the request went out and before
        // the reply was whole: the app stopped in the middle of the call.
        bool ended = false;
        // The reply without its line feed, when it arrived whole within maximumReply.
        std::optional<QByteArray> reply;
        // Bytes came after the reply's line feed (they are dropped).
        bool overran = false;
        // Whether the request went out on a connection that an earlier exchange had opened.
        bool reused = false;
    };

    explicit BridgeConnection(quint16 port);
    ~BridgeConnection();
    BridgeConnection(const BridgeConnection&) = delete;
    BridgeConnection& operator=(const BridgeConnection&) = delete;

    quint16 port() const { return port_; }

    // Connects when no connection is open and, only when the far end of the connection belongs
    // to this user, sends the request and reads until the reply's line feed. Another user can
    // listen on a port the endpoint file names once the app has quit: such a listener is sent
    // nothing and counts as not answering.
    Exchange exchange(const QByteArray& request, const QDeadlineTimer& deadline);

    // Reads one reply from a connected socket, until its line feed, within maximumReply bytes
    // and the deadline, into `buffer`, which the reply shares. Bytes after the line feed are
    // dropped. Given the same buffer again once the reply is gone, the next reply reuses its
    // memory.
    static Exchange readReply(QTcpSocket& socket, QByteArray& buffer,
                              const QDeadlineTimer& deadline);

private:
    bool connectToApp(const QDeadlineTimer& deadline, bool& timedOut);

    quint16 port_;
    std::unique_ptr<QTcpSocket> socket_;
    // Replies are read into this, kept from one exchange to the next.
    QByteArray received_;
};

}  // namespace zephrilon
