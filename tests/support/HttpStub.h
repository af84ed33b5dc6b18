#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zephrilon::fixtures {

// A loopback HTTP server that answers every request with one canned reply, or never answers,
// or stands in front of a real service and answers only some requests itself, or answers each
// request as a function of the test decides. For what a real peer cannot be made to do here: a
// real rclone service cannot answer 409, 413, 429 or 507, send odd bodies, ignore a Range
// header, hang, fail one listing among many or ask scripted questions; a sign-in server and the
// hosted update service have no local stand-in. Given a TLS configuration it serves https.
class HttpStub : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query, as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        int connection = 0;  // which accepted connection it came on, from 1
    };

    struct Reply {
        int status = 200;
        QByteArray body = "{}";
        // Besides the type, the length and "Connection".
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    explicit HttpStub(const std::optional<QSslConfiguration>& tls = std::nullopt);
    ~HttpStub() override;

    // Every later request gets this status and body (Content-Type application/json), and these
    // headers besides.
    void answer(int status, const QByteArray& body,
                const QList<std::pair<QByteArray, QByteArray>>& headers = {});
    // Every later request is read and then left without an answer.
    void neverAnswer() { silent_ = true; }
    // Every later request goes on to `upstream`, whose reply comes back unchanged, except those
    // `intercepted` picks, which get the canned answer.
    void forward(const QUrl& upstream, std::function<bool(const Request&)> intercepted);
    // Every later request gets what `responder` makes of it.
    void respond(std::function<Reply(const Request&)> responder);
    // Bytes sent as they are, in pieces a few milliseconds apart (so the client reads them
    // apart), after which the connection is closed or kept for the next request.
    struct RawReply {
        QList<QByteArray> pieces;
        bool close = false;
    };
    // Every later request gets what `responder` makes of it, byte for byte.
    void respondRaw(std::function<RawReply(const Request&)> responder);

    // http://127.0.0.1:<port>, or https://localhost:<port> when serving TLS.
    QUrl baseURL() const;
    const QList<Request>& requests() const { return requests_; }
    // Connections accepted, also those that never sent a whole request (a failed handshake).
    int connections() const { return connections_; }

private:
    void serve(QTcpSocket* socket);
    void sendPieces(QTcpSocket* socket, QList<QByteArray> pieces, bool close);

    std::unique_ptr<QTcpServer> server_;
    bool tls_;
    Reply canned_;
    std::function<Reply(const Request&)> responder_;
    std::function<RawReply(const Request&)> rawResponder_;
    bool silent_ = false;
    std::optional<QUrl> upstream_;
    std::function<bool(const Request&)> intercepted_;
    QList<Request> requests_;
    int connections_ = 0;
    int accepted_ = 0;
};

}  // namespace zephrilon::fixtures
