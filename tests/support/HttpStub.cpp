/*
 * Serves HTTP on loopback from one QTcpServer, over plain TCP or TLS. Each accepted socket gets
 * its own buffer, which collects bytes until a head and its Content-Length body are in. The parsed
 * request is then recorded and serve() answers it. serve() picks a mode in a fixed order: silence,
 * forwarding, raw pieces, then a responder or the canned reply. The setters switch between modes
 * by clearing the others.
 */
#include "support/HttpStub.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

namespace zephrilon::fixtures {

namespace {

std::unique_ptr<QTcpServer> makeServer(const std::optional<QSslConfiguration>& tls) {
    if (!tls) {
        return std::make_unique<QTcpServer>();
    }
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(*tls);
    return server;
}

}  // namespace

HttpStub::HttpStub(const std::optional<QSslConfiguration>& tls)
    : server_(makeServer(tls)), tls_(tls.has_value()) {
    server_->listen(QHostAddress::LocalHost, 0);
    // A TLS server hands over a connection once its handshake is done.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Drains every waiting connection. Each socket is parented to the stub, so it is deleted
        // along with it.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            const int connection = ++accepted_;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, connection] {
                buffer->append(socket->readAll());
                // An incomplete head returns and waits for the next readyRead, with the bytes so
                // far kept in the buffer.
                const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0) {
                    return;
                }
                Request request;
                // Lines are split on LF only; trimming drops the CR each one carries.
                const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
                const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
                request.method = requestLine.value(0);
                request.target = requestLine.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    // Header names are lower-cased, and a repeated header keeps its last value.
                    const qsizetype colon = lines[i].indexOf(':');
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
                }
                // A missing Content-Length counts as an empty body. With a length of 5 and the
                // head ending at offset 100, the buffer must hold 109 bytes before the request is
                // served.
                const qsizetype length = request.headers.value("content-length", "0").toLongLong();
                if (buffer->size() < headerEnd + 4 + length) {
                    return;
                }
                request.body = buffer->mid(headerEnd + 4, length);
                request.connection = connection;
                // The buffer starts empty for the next request on a kept connection.
                buffer->clear();
                requests_.append(request);
                serve(socket);
            });
        }
    });
    if (tls_) {
        // Counted when the handshake starts, so a client whose handshake fails still shows in
        // connections().
        connect(static_cast<QSslServer*>(server_.get()), &QSslServer::startedEncryptionHandshake,
                this, [this] { ++connections_; });
    } else {
        connect(server_.get(), &QTcpServer::newConnection, this, [this] { ++connections_; });
    }
}

HttpStub::~HttpStub() = default;

void HttpStub::answer(int status, const QByteArray& body,
                      const QList<std::pair<QByteArray, QByteArray>>& headers) {
    // Leaves upstream_ set, so after forward this reply goes to the intercepted requests.
    canned_ = Reply{status, body, headers};
    responder_ = nullptr;
    rawResponder_ = nullptr;
    silent_ = false;
}

void HttpStub::respond(std::function<Reply(const Request&)> responder) {
    responder_ = std::move(responder);
    rawResponder_ = nullptr;
    upstream_.reset();
    silent_ = false;
}

void HttpStub::respondRaw(std::function<RawReply(const Request&)> responder) {
    rawResponder_ = std::move(responder);
    responder_ = nullptr;
    upstream_.reset();
    silent_ = false;
}

// Writes one piece now and schedules the rest 5 ms later, with the socket as the timer's context
// so a destroyed socket drops them. Three pieces go out at about 0, 5 and 10 ms, then the socket
// closes if asked.
void HttpStub::sendPieces(QTcpSocket* socket, QList<QByteArray> pieces, bool close) {
    if (!pieces.isEmpty()) {
        socket->write(pieces.takeFirst());
        socket->flush();
    }
    if (!pieces.isEmpty()) {
        QTimer::singleShot(5, socket,
                           [this, socket, pieces, close] { sendPieces(socket, pieces, close); });
    } else if (close) {
        socket->disconnectFromHost();
    }
}

QUrl HttpStub::baseURL() const {
    return QUrl(QStringLiteral("%1://%2:%3")
                    .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"),
                         tls_ ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
                    .arg(server_->serverPort()));
}

void HttpStub::forward(const QUrl& upstream, std::function<bool(const Request&)> intercepted) {
    upstream_ = upstream;
    intercepted_ = std::move(intercepted);
    responder_ = nullptr;
    rawResponder_ = nullptr;
    silent_ = false;
}

void HttpStub::serve(QTcpSocket* socket) {
    if (silent_) {
        return;
    }
    // intercepted_ is consulted only when an upstream is set. A picked request falls through to
    // the canned reply below, since forward clears both responders.
    if (upstream_ && !intercepted_(requests_.last())) {
        // The request again, on a connection of its own that the service closes after its
        // reply; the reply is passed on whole.
        const Request& request = requests_.last();
        QByteArray raw = request.method + ' ' + request.target + " HTTP/1.1\r\n";
        for (auto header = request.headers.cbegin(); header != request.headers.cend(); ++header) {
            if (header.key() != "connection") {
                raw += header.key() + ": " + header.value() + "\r\n";
            }
        }
        // connection: close makes the service close after replying, and that close is the signal
        // that the whole reply has arrived.
        raw += "connection: close\r\n\r\n" + request.body;
        // A child of the client socket, so it is deleted along with it.
        auto* service = new QTcpSocket(socket);
        auto reply = std::make_shared<QByteArray>();
        connect(service, &QTcpSocket::connected, service, [service, raw] { service->write(raw); });
        connect(service, &QTcpSocket::readyRead, service,
                [service, reply] { reply->append(service->readAll()); });
        connect(service, &QTcpSocket::disconnected, socket, [socket, service, reply] {
            reply->append(service->readAll());
            socket->write(*reply);
            socket->disconnectFromHost();
        });
        service->connectToHost(upstream_->host(), quint16(upstream_->port()));
        return;
    }
    if (rawResponder_) {
        // A copy: the responder may set the next one.
        const auto responder = rawResponder_;
        const RawReply reply = responder(requests_.last());
        sendPieces(socket, reply.pieces, reply.close);
        return;
    }
    const Reply reply = responder_ ? responder_(requests_.last()) : canned_;
    // The head always claims JSON and Connection: close. Extra headers follow, so a name that
    // repeats one of these is sent twice.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) +
                      " Canned\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    socket->write(head + "\r\n" + reply.body);
    // disconnectFromHost waits for pending writes before closing.
    socket->disconnectFromHost();
}

}  // namespace zephrilon::fixtures
