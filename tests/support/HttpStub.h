#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <optional>

namespace zephrilon::fixtures {

// A loopback HTTP server that answers every request with one canned reply, or never answers,
// or stands in front of a real service and answers only some requests itself, or answers each
// request as a function of the test decides. Only for what a real peer cannot be made to do
// here: a service that answers 409, 413, 429 or 507, sends odd bodies, ignores a Range header,
// hangs, fails one listing among many or asks scripted questions, and a sign-in server.
class HttpStub : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query, as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    struct Reply {
        int status = 200;
        QByteArray body = "{}";
        QMap<QByteArray, QByteArray> headers;  // besides the type, the length and "Connection"
    };

    HttpStub();

    // Every later request gets this status and body (Content-Type application/json).
    void answer(int status, const QByteArray& body);
    // Every later request is read and then left without an answer.
    void neverAnswer() { silent_ = true; }
    // Every later request goes on to `upstream`, whose reply comes back unchanged, except those
    // `intercepted` picks, which get the canned answer.
    void forward(const QUrl& upstream, std::function<bool(const Request&)> intercepted);
    // Every later request gets what `responder` makes of it.
    void respond(std::function<Reply(const Request&)> responder);

    QUrl baseURL() const;
    const QList<Request>& requests() const { return requests_; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    Reply canned_;
    std::function<Reply(const Request&)> responder_;
    bool silent_ = false;
    std::optional<QUrl> upstream_;
    std::function<bool(const Request&)> intercepted_;
    QList<Request> requests_;
};

}  // namespace zephrilon::fixtures
