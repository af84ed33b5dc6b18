#include "Shared/Rclone/LoopbackHttp.h"

#include <sys/socket.h>

#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThreadStorage>
#include <QTimer>
#include <cerrno>
#include <coroutine>
#include <memory>
#include <optional>

#include "Shared/Rclone/TransportError.h"

namespace zephrilon {

namespace {

// A reply head longer than this is no reply of the servers this client talks to.
constexpr qsizetype largestHead = 64 * 1024;
// Idle connections kept for one server; more are closed.
constexpr qsizetype keptPerServer = 8;
// One read's worth from a connection.
constexpr qsizetype receiveSize = 256 * 1024;

// The buffer a thread's requests read their replies into, lent for one read and its parsing (no
// wait comes between them): its pages stay for the next read, where a buffer taken afresh for
// each read would be faulted in again. The reader keeps what it needs of each read before the
// next. A read made while the thread's buffer is lent (from a receiver's call, which never
// happens here) gets one of its own.
class ReceiveBuffer {
public:
    ReceiveBuffer() : kept_(!lent_) {
        if (kept_) {
            lent_ = true;
        }
    }
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;
    ~ReceiveBuffer() {
        if (kept_) {
            lent_ = false;
        }
    }

    char* data() {
        QByteArray& buffer = kept_ ? threadBuffer_ : own_;
        if (buffer.isEmpty()) {
            buffer.resize(receiveSize);
        }
        return buffer.data();
    }

private:
    static thread_local QByteArray threadBuffer_;
    static thread_local bool lent_;
    bool kept_;
    QByteArray own_;
};

thread_local QByteArray ReceiveBuffer::threadBuffer_;
thread_local bool ReceiveBuffer::lent_ = false;

// Reads one HTTP/1.x reply from the bytes of a connection as they come: the body is kept, or
// handed to a receiver piece by piece.
class ReplyReader {
public:
    enum class State { reading, complete, failed };

    explicit ReplyReader(const LoopbackHttp::Receiver* receiver = nullptr) : receiver_(receiver) {}

    // Reads `bytes` where they lie when nothing is left over from earlier ones; only what the
    // reply's parts have not taken yet is copied.
    State feed(QByteArrayView bytes) {
        received_ = received_ || !bytes.isEmpty();
        const bool inPlace = buffer_.isEmpty();
        if (inPlace) {
            data_ = bytes;
        } else {
            buffer_.append(bytes);
            data_ = buffer_;
        }
        state_ = parse();
        if (inPlace) {
            buffer_.append(data_.sliced(position_));
        } else {
            buffer_.remove(0, position_);
        }
        data_ = {};
        position_ = 0;
        return state_;
    }

    // The connection ended: a body that runs until the close is complete now, anything else
    // unfinished is cut short.
    State end() {
        if (state_ == State::reading && part_ == Part::untilClose) {
            part_ = Part::done;
            state_ = State::complete;
        } else if (state_ == State::reading) {
            state_ = State::failed;
        }
        return state_;
    }

    // Whether any byte of the reply arrived.
    bool received() const { return received_; }
    // Whether the connection may carry another request: the server keeps it, and sent nothing
    // beyond this reply.
    bool reusable() const { return keepAlive_ && buffer_.isEmpty(); }
    int status() const { return status_; }
    QByteArray takeBody() { return std::move(body_); }

private:
    enum class Part { head, sized, chunkSize, chunkData, chunkEnd, trailers, untilClose, done };

    // What one step of reading made of the buffer.
    enum class Step { next, needMore, complete, failed };

    State parse() {
        Step step = Step::next;
        while (step == Step::next) {
            step = this->step();
        }
        switch (step) {
            case Step::complete:
                return State::complete;
            case Step::failed:
                return State::failed;
            default:
                return State::reading;
        }
    }

    // Reads what the buffer holds of the current part.
    Step step() {
        switch (part_) {
            case Part::head: {
                const qsizetype end = data_.indexOf("\r\n\r\n", position_);
                if (end < 0) {
                    return data_.size() - position_ > largestHead ? Step::failed : Step::needMore;
                }
                const QByteArrayView head = data_.sliced(position_, end - position_);
                position_ = end + 4;
                return readHead(head) ? Step::next : Step::failed;
            }
            case Part::sized:
            case Part::chunkData: {
                const qint64 taken = std::min<qint64>(remaining_, data_.size() - position_);
                const QByteArrayView piece = data_.sliced(position_, taken);
                position_ += taken;
                remaining_ -= taken;
                takeBody(piece);
                if (remaining_ > 0) {
                    return Step::needMore;
                }
                part_ = part_ == Part::sized ? Part::done : Part::chunkEnd;
                return Step::next;
            }
            case Part::chunkSize: {
                const std::optional<QByteArray> line = takeLine();
                if (!line) {
                    return Step::needMore;
                }
                // "<hex size>[;extension]"
                const qsizetype extension = line->indexOf(';');
                bool valid = false;
                const QByteArray digits = extension < 0 ? *line : line->left(extension);
                const qint64 size = digits.trimmed().toLongLong(&valid, 16);
                if (!valid || size < 0) {
                    return Step::failed;
                }
                remaining_ = size;
                part_ = size == 0 ? Part::trailers : Part::chunkData;
                return Step::next;
            }
            case Part::chunkEnd: {
                const std::optional<QByteArray> line = takeLine();
                if (!line) {
                    return Step::needMore;
                }
                if (!line->isEmpty()) {
                    return Step::failed;
                }
                part_ = Part::chunkSize;
                return Step::next;
            }
            case Part::trailers: {
                const std::optional<QByteArray> line = takeLine();
                if (!line) {
                    return Step::needMore;
                }
                if (line->isEmpty()) {
                    part_ = Part::done;
                }
                return Step::next;
            }
            case Part::untilClose: {
                const QByteArrayView piece = data_.sliced(position_);
                position_ = data_.size();
                takeBody(piece);
                return Step::needMore;
            }
            case Part::done:
                return Step::complete;
        }
        return Step::failed;
    }

    void takeBody(QByteArrayView piece) {
        if (piece.isEmpty()) {
            return;
        }
        if (receiver_ != nullptr) {
            receiver_->body(piece);
        } else {
            body_.append(piece);
        }
    }

    std::optional<QByteArray> takeLine() {
        const qsizetype end = data_.indexOf("\r\n", position_);
        if (end < 0) {
            return std::nullopt;
        }
        QByteArray line = data_.sliced(position_, end - position_).toByteArray();
        position_ = end + 2;
        return line;
    }

    // "HTTP/1.1 200 OK"
    bool readStatus(QByteArrayView statusLine) {
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
            return false;
        }
        bool valid = false;
        status_ = statusLine.sliced(9, 3).toInt(&valid);
        if (!valid || status_ < 100 || status_ > 599) {
            return false;
        }
        keepAlive_ = statusLine[7] != '0';
        return true;
    }

    // One header line: its length, chunking and the connection's fate noted, and the header
    // given to `shown` when there is one.
    bool readHeader(QByteArrayView line, std::optional<qint64>& length, bool& chunked,
                    LoopbackHttp::Head* shown) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return false;
        }
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView given = line.sliced(colon + 1).trimmed();
        if (shown != nullptr) {
            shown->headers.insert(name.toByteArray().toLower(), given.toByteArray());
        }
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            bool valid = false;
            const qint64 told = given.toLongLong(&valid);
            if (!valid || told < 0 || (length && *length != told)) {
                return false;
            }
            length = told;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            chunked = given.toByteArray().toLower().endsWith("chunked");
        } else if (name.compare("connection", Qt::CaseInsensitive) == 0) {
            const QByteArray value = given.toByteArray().toLower();
            if (value.contains("close")) {
                keepAlive_ = false;
            } else if (value.contains("keep-alive")) {
                keepAlive_ = true;
            }
        }
        return true;
    }

    // The status line and headers; false when they are no HTTP/1.x reply head. Read where they
    // lie: only a receiver is given the headers, as copies.
    bool readHead(QByteArrayView head) {
        std::optional<qint64> length;
        bool chunked = false;
        LoopbackHttp::Head shown{0, {}};
        for (qsizetype from = 0;;) {
            const qsizetype end = head.indexOf('\n', from);
            const QByteArrayView line = head.sliced(from, (end < 0 ? head.size() : end) - from);
            if (from == 0 && !readStatus(line.trimmed())) {
                return false;
            }
            if (from > 0 && !readHeader(line, length, chunked, receiver_ ? &shown : nullptr)) {
                return false;
            }
            if (end < 0) {
                break;
            }
            from = end + 1;
        }
        if (status_ < 200) {
            part_ = Part::head;  // an interim reply: the real one follows
        } else if (status_ == 204 || status_ == 304) {
            part_ = Part::done;
        } else if (chunked) {
            part_ = Part::chunkSize;
        } else if (length) {
            remaining_ = *length;
            part_ = *length > 0 ? Part::sized : Part::done;
        } else {
            part_ = Part::untilClose;
            keepAlive_ = false;
        }
        if (status_ >= 200 && receiver_ != nullptr) {
            shown.status = status_;
            receiver_->head(shown);
        }
        return true;
    }

    // What earlier reads left that no part has taken yet.
    QByteArray buffer_;
    // The bytes being read: the latest read's where they lie, or the buffer.
    QByteArrayView data_;
    qsizetype position_ = 0;
    Part part_ = Part::head;
    State state_ = State::reading;
    qint64 remaining_ = 0;
    bool received_ = false;
    bool keepAlive_ = true;
    int status_ = 0;
    QByteArray body_;
    const LoopbackHttp::Receiver* receiver_;
};

struct SocketDeleter {
    void operator()(QTcpSocket* socket) const {
        socket->abort();
        socket->deleteLater();
    }
};
using SocketPointer = std::unique_ptr<QTcpSocket, SocketDeleter>;

// The idle connections of one thread, by server.
class ConnectionPool {
public:
    ConnectionPool() = default;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool() {
        for (QList<QTcpSocket*>& sockets : idle_) {
            for (QTcpSocket* socket : sockets) {
                SocketDeleter()(socket);
            }
        }
    }

    static ConnectionPool& current() {
        static QThreadStorage<ConnectionPool*> pools;
        if (!pools.hasLocalData()) {
            pools.setLocalData(new ConnectionPool());
        }
        return *pools.localData();
    }

    // An idle connection to `server` the server has not closed, if any.
    SocketPointer take(const QString& server) {
        QList<QTcpSocket*>& idle = idle_[server];
        while (!idle.isEmpty()) {
            SocketPointer socket(idle.takeLast());
            if (stillOpen(*socket)) {
                return socket;
            }
        }
        return nullptr;
    }

    void keep(const QString& server, SocketPointer socket) {
        QList<QTcpSocket*>& idle = idle_[server];
        if (idle.size() < keptPerServer) {
            idle.append(socket.release());
        }
    }

private:
    // Open, with nothing to read: a server that closed the connection has sent its end, which
    // the kernel holds even before the event loop saw it.
    static bool stillOpen(QTcpSocket& socket) {
        if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
            return false;
        }
        char byte = 0;
        const ssize_t peeked =
            ::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    QHash<QString, QList<QTcpSocket*>> idle_;
};

// Resumes the waiting coroutine once, at the first of: bytes to read, the connection made,
// ended or failed, the silence limit reached, or the cancellation.
class NextEvent {
public:
    NextEvent(QTcpSocket* socket, QTimer* silence, detail::CancellationState* cancel)
        : socket_(socket), silence_(silence), cancel_(cancel) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
        auto wake = [this, waiting] {
            const std::coroutine_handle<> resumed = waiting;
            for (const QMetaObject::Connection& connection : connections_) {
                QObject::disconnect(connection);
            }
            resumed.resume();
        };
        connections_ = {
            QObject::connect(socket_, &QIODevice::readyRead, socket_, wake),
            QObject::connect(socket_, &QAbstractSocket::connected, socket_, wake),
            QObject::connect(socket_, &QAbstractSocket::disconnected, socket_, wake),
            QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_, wake),
            QObject::connect(silence_, &QTimer::timeout, socket_, wake),
            QObject::connect(cancel_, &detail::CancellationState::cancelRequested, socket_, wake),
        };
    }
    void await_resume() const noexcept {}

private:
    QTcpSocket* socket_;
    QTimer* silence_;
    detail::CancellationState* cancel_;
    QList<QMetaObject::Connection> connections_;
};

QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return QNetworkReply::ConnectionRefusedError;
        case QAbstractSocket::RemoteHostClosedError:
            return QNetworkReply::RemoteHostClosedError;
        case QAbstractSocket::HostNotFoundError:
            return QNetworkReply::HostNotFoundError;
        case QAbstractSocket::SocketTimeoutError:
            return QNetworkReply::TimeoutError;
        default:
            return QNetworkReply::UnknownNetworkError;
    }
}

TransportError cancelled() {
    return TransportError(QNetworkReply::OperationCanceledError,
                          QStringLiteral("The request was cancelled."));
}

TransportError timedOut() {
    return TransportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
}

// How one attempt ended: the reply, or the failure and whether any byte of a reply came.
struct Attempt {
    std::optional<LoopbackHttp::Reply> reply;
    std::optional<TransportError> failure;
    bool received = false;
};

QByteArray requestBytes(const LoopbackHttp::Request& request, bool get) {
    const QUrl& url = request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray bytes = (get ? "GET " : "POST ") + target +
                       " HTTP/1.1\r\nHost: " + url.authority(QUrl::FullyEncoded).toLatin1() +
                       "\r\n";
    if (!request.authorization.isEmpty()) {
        bytes += "Authorization: " + request.authorization + "\r\n";
    }
    for (const auto& [name, value] : request.headers) {
        bytes += name + ": " + value + "\r\n";
    }
    if (get) {
        return bytes + "\r\n";
    }
    if (!request.contentType.isEmpty()) {
        bytes += "Content-Type: " + request.contentType + "\r\n";
    }
    bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n\r\n";
    bytes += request.body;
    return bytes;
}

// Sends `bytes` on the connected `socket`: what the kernel takes at once goes straight to the
// connection, past the socket's write buffer, whose write notifier would otherwise be enabled
// and disabled again for each request (each change wakes the event loop). What the kernel does
// not take, or all of it on an error, goes through the socket, which reports the error.
void send(QTcpSocket& socket, const QByteArray& bytes) {
    qsizetype sent = 0;
    if (socket.bytesToWrite() == 0) {
        const ssize_t written = ::send(int(socket.socketDescriptor()), bytes.constData(),
                                       size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        sent = std::max<qsizetype>(qsizetype(written), 0);
    }
    if (sent < bytes.size()) {
        socket.write(bytes.constData() + sent, bytes.size() - sent);
        socket.flush();
    }
}

// Sends the request on `socket` (connecting it first unless it is connected) and reads the
// reply. The socket is left open for another request only when the attempt gave a reply and
// `reusable` is set.
QCoro::Task<Attempt> attempt(QTcpSocket* socket, const QUrl& url, QByteArray bytes,
                             std::chrono::milliseconds silenceLimit, CancellationToken cancel,
                             const LoopbackHttp::Receiver* receiver, bool* reusable) {
    QTimer silence;
    silence.setSingleShot(true);
    silence.start(silenceLimit);
    ReplyReader reader(receiver);
    bool connecting = false;
    bool sent = false;
    for (;;) {
        if (cancel.isCancelled()) {
            co_return Attempt{std::nullopt, cancelled(), reader.received()};
        }
        if (!silence.isActive()) {
            co_return Attempt{std::nullopt, timedOut(), reader.received()};
        }
        const QAbstractSocket::SocketState state = socket->state();
        if (state == QAbstractSocket::UnconnectedState && !sent && !connecting) {
            connecting = true;
            socket->connectToHost(url.host(), quint16(url.port(80)));
        } else if (state == QAbstractSocket::ConnectedState && !sent) {
            if (connecting) {
                // A kept connection has it from the request that made it.
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            }
            send(*socket, bytes);
            sent = true;
        }
        if (socket->bytesAvailable() > 0) {
            silence.start(silenceLimit);
            ReceiveBuffer incoming;
            const qint64 count = socket->read(incoming.data(), receiveSize);
            const ReplyReader::State read =
                reader.feed(QByteArrayView(incoming.data(), std::max<qint64>(count, 0)));
            if (read == ReplyReader::State::failed) {
                co_return Attempt{std::nullopt,
                                  TransportError(QNetworkReply::ProtocolFailure,
                                                 QStringLiteral("The reply is not HTTP/1.x.")),
                                  true};
            }
            if (read == ReplyReader::State::complete) {
                *reusable = reader.reusable() && socket->bytesAvailable() == 0;
                co_return Attempt{LoopbackHttp::Reply{reader.status(), reader.takeBody()},
                                  std::nullopt, true};
            }
            continue;
        }
        if (socket->state() == QAbstractSocket::UnconnectedState && (sent || connecting)) {
            if (reader.end() == ReplyReader::State::complete) {
                co_return Attempt{LoopbackHttp::Reply{reader.status(), reader.takeBody()},
                                  std::nullopt, true};
            }
            if (!sent) {
                co_return Attempt{
                    std::nullopt,
                    TransportError(networkError(socket->error()), socket->errorString()), false};
            }
            co_return Attempt{std::nullopt, TransportError::connectionLost(), reader.received()};
        }
        co_await NextEvent(socket, &silence, cancel.notifier());
    }
}

// Sends the request, on a kept connection when there is one, and reads its reply; `receiver`,
// when given, takes the reply as it arrives.
QCoro::Task<LoopbackHttp::Reply> exchange(LoopbackHttp::Request request, bool get,
                                          const LoopbackHttp::Receiver* receiver,
                                          CancellationToken cancel) {
    if (request.url.scheme() != u"http") {
        throw TransportError(QNetworkReply::ProtocolUnknownError,
                             QStringLiteral("Only http is served here."));
    }
    const QString server = request.url.host() + u':' + QString::number(request.url.port(80));
    const QByteArray bytes = requestBytes(request, get);
    for (bool retried = false;; retried = true) {
        SocketPointer socket = ConnectionPool::current().take(server);
        const bool kept = socket != nullptr;
        if (!socket) {
            socket.reset(new QTcpSocket());
            socket->setProxy(QNetworkProxy::NoProxy);
        }
        bool reusable = false;
        Attempt outcome = co_await attempt(socket.get(), request.url, bytes, request.silenceLimit,
                                           cancel, receiver, &reusable);
        if (outcome.reply) {
            if (reusable) {
                ConnectionPool::current().keep(server, std::move(socket));
            }
            co_return std::move(*outcome.reply);
        }
        const bool lostKeptConnection =
            kept && !outcome.received &&
            outcome.failure->code() == QNetworkReply::RemoteHostClosedError;
        if (lostKeptConnection && request.repeatable && !retried) {
            continue;
        }
        throw *outcome.failure;
    }
}

}  // namespace

QCoro::Task<LoopbackHttp::Reply> LoopbackHttp::post(Request request, CancellationToken cancel) {
    co_return co_await exchange(std::move(request), false, nullptr, std::move(cancel));
}

QCoro::Task<void> LoopbackHttp::get(Request request, Receiver receiver, CancellationToken cancel) {
    request.repeatable = true;
    co_await exchange(std::move(request), true, &receiver, std::move(cancel));
}

}  // namespace zephrilon
