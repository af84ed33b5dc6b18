#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <optional>

#include "Shared/Agent/AgentProtocol.h"

class QTcpSocket;

namespace zephrilon {

// One exchange with the app's agent bridge on 127.0.0.1: one request out, one reply line in, on
// a connection of its own, with blocking socket calls that end at a deadline.
class BridgeConnection {
public:
    // The most a reply may take, its line feed included.
    static constexpr qsizetype maximumReply = AgentProtocol::maximumReply;

    struct Exchange {
        bool answered = false;  // at least one byte came back
        bool timedOut = false;  // the deadline passed before the reply was whole
        // The reply without its line feed, when it arrived whole within maximumReply.
        std::optional<QByteArray> reply;
    };

    explicit BridgeConnection(quint16 port) : port_(port) {}

    // Connects and, only when the far end of the connection belongs to this user, sends the
    // request and reads until the reply's line feed. Another user can listen on a port the
    // endpoint file names once the app has quit: such a listener is sent nothing and counts as
    // not answering.
    Exchange exchange(const QByteArray& request, const QDeadlineTimer& deadline) const;

    // Reads one reply from a connected socket, until its line feed, within maximumReply bytes
    // and the deadline. Bytes after the line feed are dropped.
    static Exchange readReply(QTcpSocket& socket, const QDeadlineTimer& deadline);

private:
    quint16 port_;
};

}  // namespace zephrilon
