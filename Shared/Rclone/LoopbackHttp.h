#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <utility>

#include "Platform/Core/Async.h"

namespace zephrilon {

// A small HTTP/1.1 client for POSTs to a server on this computer, such as the rclone service's
// JSON commands, and for GETs whose body is taken as it arrives, such as its content requests.
// Connections stay open between requests, one request at a time on each, and later requests of the
// same thread to the same server reuse them. Replies are read in large blocks; a body is sized by
// Content-Length, sent in chunks, or ended by the connection's close.
//
// A kept connection the server closed while it was idle is never used. A request whose kept
// connection fails before any byte of the reply arrived (the server may have closed it just as
// the request went out) is sent once more on a new connection only when it is `repeatable`:
// a request that changes something may have reached the server, and is never sent twice.
class LoopbackHttp {
public:
    struct Request {
        QUrl url;                  // http://host:port/path
        QByteArray authorization;  // the Authorization header's value; none when empty
        QByteArray contentType;
        QByteArray body;
        // Further header lines, such as "Range", sent as given.
        QList<std::pair<QByteArray, QByteArray>> headers;
        // Sending it twice does no harm (it only reads).
        bool repeatable = false;
        // How long the server may stay silent before the request fails.
        std::chrono::milliseconds silenceLimit{60000};
    };

    struct Reply {
        int status = 0;
        QByteArray body;
    };

    // The status line and headers of a reply (not of an interim one), by lower-case name.
    struct Head {
        int status = 0;
        QHash<QByteArray, QByteArray> headers;
    };
    // Takes a reply as it arrives: its head, then each piece of its body in order. Either may
    // throw to end the request there; the exception reaches the caller and the connection is
    // closed.
    struct Receiver {
        std::function<void(const Head&)> head;
        std::function<void(QByteArrayView)> body;
    };

    // Throws TransportError: with ConnectionRefusedError (or the socket's own error) when no
    // connection could be made, RemoteHostClosedError when the connection ended before the
    // whole reply, TimeoutError after the silence limit, ProtocolFailure for a reply that is not
    // HTTP/1.x, and OperationCanceledError when the token is cancelled.
    static QCoro::Task<Reply> post(Request request, CancellationToken cancel = {});
    // A GET of the request's URL (its body and content type are not sent), whose reply goes to
    // `receiver` as it arrives. It is always taken as repeatable: nothing reaches the receiver
    // before the reply's head, so a kept connection that fails before it is replaced. Throws
    // as post() does.
    static QCoro::Task<void> get(Request request, Receiver receiver, CancellationToken cancel = {});
};

}  // namespace zephrilon
