/*
 * Sends one HTTP/1.1 POST over its own plain or TLS socket and parses the reply by hand. send()
 * creates an Exchange, which writes the whole request at once, appends each arrival to a buffer
 * and re-parses that buffer until the reply is complete, malformed or too large. An idle timer
 * restarted on every read or write ends an exchange that stalls. The finish path runs once,
 * records the outcome, aborts the socket and emits finished(), which the coroutine awaits.
 */
#include "App/Updates/HttpPost.h"

#include <qcoro/qcorosignal.h>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace zephrilon {

namespace {

// The reply as far as it has arrived: complete, incomplete, or not HTTP.
struct Parsed {
    // incomplete means wait for more bytes, complete means reply is filled, and malformed ends the
    // exchange with an error.
    enum class State { incomplete, complete, malformed };
    State state = State::incomplete;
    HttpPost::Reply reply;
};

// Decodes a chunked body; incomplete until the last (empty) chunk has arrived.
Parsed::State dechunk(QByteArrayView data, QByteArray& body) {
    // at walks the chunk headers. Example: "5\r\nhello\r\n0\r\n\r\n" appends "hello" and then
    // stops as complete at the zero-size line.
    qsizetype at = 0;
    while (true) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0) {
            return Parsed::State::incomplete;
        }
        // The size, before any extension.
        QByteArrayView sizeText = data.sliced(at, lineEnd - at);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) {
            sizeText = sizeText.first(semicolon);
        }
        bool ok = false;
        // Sizes are hexadecimal, so "1a" is 26 bytes. A size over the reply limit is rejected
        // before any of its data is read.
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > HttpPost::maximumReplySize) {
            return Parsed::State::malformed;
        }
        if (size == 0) {
            // The last chunk counts as complete as soon as its size line arrives; trailers after
            // it are not read.
            return Parsed::State::complete;
        }
        const qsizetype chunkStart = lineEnd + 2;
        // A chunk needs its data plus the CRLF after it before it is taken.
        if (data.size() < chunkStart + size + 2) {
            return Parsed::State::incomplete;
        }
        body.append(data.sliced(chunkStart, size));
        at = chunkStart + size + 2;
    }
}

// Reads the status line, the headers and as much of the body as the framing asks for. With
// `atEnd` (the server closed the connection) a body without a length is complete.
Parsed parse(const QByteArray& data, bool atEnd) {
    Parsed parsed;
    const qsizetype headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // Headers that never ended before the connection closed cannot be parsed.
        parsed.state = atEnd ? Parsed::State::malformed : Parsed::State::incomplete;
        return parsed;
    }
    const QList<QByteArray> lines = data.first(headerEnd).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool numeric = false;
    // "HTTP/1.1 200 OK" gives status 200. A second field that is missing or not numeric makes the
    // reply malformed.
    parsed.reply.status = statusLine.value(1).toInt(&numeric);
    if (!statusLine.first().startsWith("HTTP/1.") || !numeric) {
        parsed.state = Parsed::State::malformed;
        return parsed;
    }
    std::optional<qlonglong> length;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) {
            continue;
        }
        // Header names compare in lowercase, so "Content-Length" and "content-length" match alike.
        const QByteArray name = lines[i].first(colon).trimmed().toLower();
        const QByteArray value = lines[i].sliced(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || *length < 0) {
                parsed.state = Parsed::State::malformed;
                return parsed;
            }
        } else if (name == "transfer-encoding") {
            chunked = value.toLower().contains("chunked");
        }
    }
    const QByteArrayView rest = QByteArrayView(data).sliced(headerEnd + 4);
    // Chunked framing takes precedence over any Content-Length.
    if (chunked) {
        parsed.state = dechunk(rest, parsed.reply.body);
        if (parsed.state == Parsed::State::incomplete && atEnd) {
            parsed.state = Parsed::State::malformed;
        }
    } else if (length) {
        // A declared length over the limit fails at once instead of waiting for the body.
        if (*length > HttpPost::maximumReplySize) {
            parsed.state = Parsed::State::malformed;
        } else if (rest.size() >= *length) {
            parsed.reply.body = rest.first(*length).toByteArray();
            parsed.state = Parsed::State::complete;
        } else if (atEnd) {
            parsed.state = Parsed::State::malformed;
        }
    } else if (atEnd) {
        parsed.reply.body = rest.toByteArray();
        parsed.state = Parsed::State::complete;
    }
    return parsed;
}

QByteArray hostHeader(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        // An IPv6 literal host contains colons, so it is bracketed as the Host header requires.
        host = '[' + host + ']';
    }
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) {
        host += ':' + QByteArray::number(url.port());
    }
    return host;
}

// One exchange on its own socket. It ends once, with finished(), when the reply is complete or
// the exchange has failed.
class Exchange : public QObject {
    Q_OBJECT
public:
    explicit Exchange(const HttpPost& post) {
        // Single-shot and restarted on each sign of traffic, so the timeout limits silence between
        // events, not the whole exchange.
        idle_.setSingleShot(true);
        idle_.setInterval(post.timeout);
        connect(&idle_, &QTimer::timeout, this,
                [this] { fail(QStringLiteral("The request timed out.")); });
        connect(&socket_, &QSslSocket::readyRead, this, [this] {
            idle_.start();
            received_ += socket_.readAll();
            // The buffer may exceed the body limit by 64 KiB, because it also holds the status
            // line and headers.
            if (received_.size() > HttpPost::maximumReplySize + 64 * 1024) {
                fail(QStringLiteral("The reply is too large."));
                return;
            }
            settle(false);
        });
        connect(&socket_, &QSslSocket::bytesWritten, this, [this] { idle_.start(); });
        connect(&socket_, &QSslSocket::encryptedBytesWritten, this, [this] { idle_.start(); });
        // A clean close from the server is the end marker for a body without a length.
        connect(&socket_, &QSslSocket::disconnected, this, [this] { settle(true); });
        connect(&socket_, &QSslSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    // The server closing the socket is treated as the reply ending, after any last
                    // bytes are read, not as a failure.
                    if (error == QAbstractSocket::RemoteHostClosedError) {
                        received_ += socket_.readAll();
                        settle(true);
                    } else {
                        fail(socket_.errorString());
                    }
                });

        const QUrl& url = post.url;
        QByteArray request = "POST " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\n";
        request += "Host: " + hostHeader(url) + "\r\n";
        for (const auto& [name, value] : post.headers) {
            request += name + ": " + value + "\r\n";
        }
        // Content-Length is always set from the body's own size, after any headers the caller
        // supplied.
        request += "Content-Length: " + QByteArray::number(post.body.size()) + "\r\n";
        request += "Connection: close\r\n\r\n";
        request += post.body;

        // Started before connecting, so a host that never answers also times out.
        idle_.start();
        // A URL without a port uses 443 for https and 80 otherwise, as hostHeader assumes.
        const quint16 port = quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
        if (url.scheme() == QLatin1String("https")) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            if (!post.extraAuthorities.isEmpty()) {
                // Extra authorities are added to the default trust store, not used in place of it.
                configuration.addCaCertificates(post.extraAuthorities);
            }
            socket_.setSslConfiguration(configuration);
            socket_.connectToHostEncrypted(url.host(), port);
        } else {
            socket_.connectToHost(url.host(), port);
        }
        // Held until the connection (and its encryption) is up.
        socket_.write(request);
    }

    bool isDone() const { return done_; }
    HttpPost::Outcome outcome;

signals:
    void finished();

private:
    void settle(bool atEnd) {
        // The socket can still report a close or an error after the exchange has ended, for
        // example from abort(); this guard ignores them.
        if (done_) {
            return;
        }
        const Parsed parsed = parse(received_, atEnd);
        switch (parsed.state) {
            case Parsed::State::complete:
                finish({parsed.reply, {}});
                break;
            case Parsed::State::malformed:
                // An empty buffer at this point means the connection closed before any reply byte
                // arrived.
                fail(received_.isEmpty() ? QStringLiteral("The server closed the connection.")
                                         : QStringLiteral("The reply is not HTTP."));
                break;
            case Parsed::State::incomplete:
                break;
        }
    }
    void fail(const QString& why) { finish({std::nullopt, why}); }
    void finish(HttpPost::Outcome result) {
        if (done_) {
            return;
        }
        // done_ is set before abort(), so any signal that abort() raises finds the exchange
        // already ended.
        done_ = true;
        idle_.stop();
        // outcome is set before finished() is emitted, so the awaiting coroutine reads the final
        // result.
        outcome = std::move(result);
        socket_.abort();
        emit finished();
    }

    QSslSocket socket_;
    QTimer idle_;
    QByteArray received_;
    bool done_ = false;
};

}  // namespace

QCoro::Task<HttpPost::Outcome> HttpPost::send() const {
    auto exchange = std::make_unique<Exchange>(*this);
    // A failure found at once has ended it already.
    if (!exchange->isDone()) {
        // Awaiting a signal that has already been emitted would never resume, hence the check
        // above.
        co_await qCoro(exchange.get(), &Exchange::finished);
    }
    // The Exchange lives in the coroutine frame until here, so its socket and timer stay valid for
    // the whole wait.
    co_return exchange->outcome;
}

}  // namespace zephrilon

#include "HttpPost.moc"
