#include "MCP/BridgeConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>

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

enum class Pending { nothing, bytes, closed };

// What the kernel holds for a connected socket beyond what has been read, without waiting.
Pending pending(int descriptor) {
    char byte = 0;
    const ssize_t count = ::recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (count > 0) {
        return Pending::bytes;
    }
    return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Pending::nothing
                                                                  : Pending::closed;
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
                    socket_->bytesAvailable() == 0 &&
                    pending(int(socket_->socketDescriptor())) == Pending::nothing;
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
    result = readReply(*socket_, received_, deadline);
    result.reused = reused;
    // Only a connection that is back where it started, the reply read whole and nothing after
    // it, carries the next exchange.
    if (!result.reply || result.overran || socket_->bytesToWrite() > 0 ||
        socket_->state() != QAbstractSocket::ConnectedState) {
        socket_.reset();
    }
    return result;
}

BridgeConnection::Exchange BridgeConnection::readReply(QTcpSocket& socket, QByteArray& buffer,
                                                       const QDeadlineTimer& deadline) {
    Exchange result;
    // Within the capacity an earlier reply left, when no reply still holds the buffer: its pages
    // are not faulted in again. A buffer still shared is let go rather than copied.
    if (!buffer.isDetached()) {
        buffer = QByteArray();
    }
    buffer.resize(maximumReply);
    char* const data = buffer.data();
    // What Qt has taken from the socket already (a refusal that came while the request was being
    // written) comes first; the rest is read from the socket straight into the buffer, without
    // passing through Qt's own.
    qsizetype size = std::max<qint64>(socket.read(data, maximumReply), 0);
    qsizetype searched = 0;
    const auto descriptor = int(socket.socketDescriptor());
    for (;;) {
        if (size > searched) {
            result.answered = true;
            if (const void* lineFeed =
                    std::memchr(data + searched, '\n', size_t(size - searched))) {
                const qsizetype length = static_cast<const char*>(lineFeed) - data;
                result.overran = size > length + 1 || pending(descriptor) != Pending::nothing;
                buffer.truncate(length);
                result.reply = buffer;
                return result;
            }
            searched = size;
        }
        if (size >= maximumReply || descriptor < 0) {
            return result;
        }
        pollfd readable{descriptor, POLLIN, 0};
        const int ready = ::poll(&readable, 1, milliseconds(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            result.timedOut = true;
            return result;
        }
        const ssize_t count =
            ready < 0 ? -1 : ::recv(descriptor, data + size, size_t(maximumReply - size), 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            result.ended = true;  // closed, or failed, before the line feed
            return result;
        }
        size += count;
    }
}

}  // namespace zephrilon
