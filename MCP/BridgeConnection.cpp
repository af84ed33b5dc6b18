#include "MCP/BridgeConnection.h"

#include <unistd.h>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

#include "Platform/Core/ProcessTable.h"

namespace zephrilon {

namespace {

int milliseconds(const QDeadlineTimer& deadline) {
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, 24 * 3600 * 1000));
}

// Whether the app's end of the connection, as the kernel lists it, belongs to this user. The
// accepted socket may be listed a moment after the connection is reported, so a missing entry
// is looked up again for a short while.
bool servedByThisUser(quint16 port, quint16 localPort, const QDeadlineTimer& deadline) {
    for (int attempt = 0; attempt < 50 && !deadline.hasExpired(); ++attempt) {
        if (const auto owner = ProcessTable::loopbackConnectionOwner(port, localPort)) {
            return *owner == ::getuid();
        }
        QThread::msleep(2);
    }
    return false;
}

}  // namespace

BridgeConnection::BridgeConnection(quint16 port) : port_(port) {}

BridgeConnection::~BridgeConnection() = default;

bool BridgeConnection::connectToApp(const QDeadlineTimer& deadline, bool& timedOut) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port_);
    if (!socket->waitForConnected(milliseconds(deadline))) {
        timedOut = socket->error() == QAbstractSocket::SocketTimeoutError;
        return false;
    }
    if (!servedByThisUser(port_, socket->localPort(), deadline)) {
        return false;
    }
    socket_ = std::move(socket);
    return true;
}

BridgeConnection::Exchange BridgeConnection::exchange(const QByteArray& request,
                                                      const QDeadlineTimer& deadline) {
    Exchange result;
    result.reused = socket_ && socket_->state() == QAbstractSocket::ConnectedState &&
                    socket_->bytesAvailable() == 0;
    if (!result.reused) {
        socket_.reset();
        if (!connectToApp(deadline, result.timedOut)) {
            return result;
        }
    }

    socket_->write(request);
    while (socket_->bytesToWrite() > 0 && socket_->waitForBytesWritten(milliseconds(deadline))) {
    }
    // A reply that came before the request was fully written (a refusal) is still read.
    const bool reused = result.reused;
    result = readReply(*socket_, deadline);
    result.reused = reused;
    // Only a connection that is back where it started, the reply read whole and nothing after
    // it, carries the next exchange.
    if (!result.reply || result.overran || socket_->bytesToWrite() > 0 ||
        socket_->state() != QAbstractSocket::ConnectedState) {
        socket_.reset();
    }
    return result;
}

BridgeConnection::Exchange BridgeConnection::readReply(QTcpSocket& socket,
                                                       const QDeadlineTimer& deadline) {
    Exchange result;
    QByteArray received;
    received.reserve(maximumReply);
    for (;;) {
        const qsizetype available = socket.bytesAvailable();
        if (available > 0) {
            result.answered = true;
            const qsizetype start = received.size();
            const qsizetype wanted = std::min(available, maximumReply - start);
            received.resize(start + wanted);
            const qint64 read = socket.read(received.data() + start, wanted);
            received.resize(start + std::max<qint64>(read, 0));
            const qsizetype lineFeed = received.indexOf('\n', start);
            if (lineFeed >= 0) {
                result.overran = received.size() > lineFeed + 1 || socket.bytesAvailable() > 0;
                received.truncate(lineFeed);
                result.reply = std::move(received);
                return result;
            }
            if (received.size() >= maximumReply || read <= 0) {
                return result;
            }
            continue;
        }
        if (socket.state() != QAbstractSocket::ConnectedState) {
            return result;  // closed before the line feed
        }
        if (!socket.waitForReadyRead(milliseconds(deadline)) && socket.bytesAvailable() == 0) {
            result.timedOut = socket.error() == QAbstractSocket::SocketTimeoutError;
            return result;
        }
    }
}

}  // namespace zephrilon
