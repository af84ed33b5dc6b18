#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <utility>

namespace zephrilon {

// One HTTP/1.1 POST over its own connection, sending exactly the headers given (with Host,
// Content-Length and "Connection: close"), and nothing of the machine or the user: Qt's own
// HTTP stack adds the user's languages as Accept-Language and cannot be told not to. No
// redirect is followed; a 3xx comes back as any other status.
//
// An https address is verified against the system's authorities and `extraAuthorities`, and
// against its host name; a failed verification is a failure, never ignored.
struct HttpPost {
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    // The reply, or why there is none (the connection, TLS, a silence longer than the timeout, a
    // malformed or oversized reply).
    struct Outcome {
        std::optional<Reply> reply;
        QString failure;
    };

    QUrl url;  // http or https, a host, an optional port and a path
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // How long the exchange may go without a byte moving either way.
    std::chrono::milliseconds timeout{15000};
    QList<QSslCertificate> extraAuthorities;

    // A reply body larger than this is a failure: a manifest is a few hundred bytes.
    static constexpr qsizetype maximumReplySize = 1024 * 1024;

    QCoro::Task<Outcome> send() const;
};

}  // namespace zephrilon
