#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

namespace zephrilon::fixtures {

// A loopback HTTP server that answers every request with one canned reply, or never answers.
// Only for what a real rclone service cannot be made to do: answer 409, 413, 429 or 507, send
// odd bodies, ignore a Range header, or hang.
class HttpStub : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query, as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    HttpStub();

    // Every later request gets this status and body (Content-Type application/json).
    void answer(int status, const QByteArray& body);
    // Every later request is read and then left without an answer.
    void neverAnswer() { silent_ = true; }

    QUrl baseURL() const;
    const QList<Request>& requests() const { return requests_; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    int status_ = 200;
    QByteArray body_ = "{}";
    bool silent_ = false;
    QList<Request> requests_;
};

}  // namespace zephrilon::fixtures
