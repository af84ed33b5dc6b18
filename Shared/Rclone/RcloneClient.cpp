/*
 * Talks to the rclone service's remote-control HTTP interface. It builds command and content URLs
 * from a base URL and an fs name, sends JSON commands over LoopbackHttp with a Basic authorization
 * header computed once, and maps transport failures and HTTP statuses to RcloneError. A command
 * goes through exchange, which turns TransportError into a cancelled or unreachable error, then
 * send, which passes the reply to check so that non-2xx statuses throw. A second path, for
 * QNetworkAccessManager requests, uses request(), a manager per thread from network(), and
 * awaitReply to wait with cancellation and classify failures. Both paths read the one process-wide
 * transfer timeout, and static checks refuse remote paths and settings that rclone would misread.
 */
#include "Shared/Rclone/RcloneClient.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <algorithm>
#include <atomic>
#include <coroutine>

#include "Shared/Rclone/LoopbackHttp.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/UnsafeRequestError.h"

namespace zephrilon {

namespace {

// Shared by every thread and client. Each request reads it when it is built, so a change applies
// only to later requests.
std::atomic<qint64> transferTimeoutMilliseconds{60000};

// Percent-encodes everything outside the URL path characters (letters, digits and
// ! $ & ' ( ) * + , - . / : = @ _ ~) as UTF-8 bytes with upper-case hex digits, so "[" and "]"
// become %5B and %5D while ":" stays.
QByteArray encodedPathPart(const QString& text) {
    // For example, "a b[1]" gives "a%20b%5B1%5D".
    return text.toUtf8().toPercentEncoding("!$&'()*+,/:=@");
}

// Commands that only read, which may be sent again when a kept connection fails under them.
bool onlyReads(const QString& path) {
    // Built once on first use. The command path must match exactly, so a leading or trailing slash
    // makes a command count as not repeatable.
    static const QStringList reading = {
        QStringLiteral("core/stats"),        QStringLiteral("core/version"),
        QStringLiteral("job/status"),        QStringLiteral("operations/about"),
        QStringLiteral("operations/fsinfo"), QStringLiteral("operations/hashsum"),
        QStringLiteral("operations/list"),   QStringLiteral("operations/stat"),
        QStringLiteral("config/get"),        QStringLiteral("config/providers"),
    };
    return reading.contains(path);
}

// Waits for a reply's `finished` and resumes the waiting coroutine exactly once. Qt 6.4
// finishes a POST that is aborted before it was started twice, the second time from a posted
// event; by then the coroutine may be gone, so the connection is cut at the first signal.
struct FinishedReply {
    QNetworkReply* reply;
    QMetaObject::Connection connection;

    // A reply that has already finished lets the coroutine go on without connecting anything.
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        connection = QObject::connect(reply, &QNetworkReply::finished, reply, [this, waiting] {
            // The disconnect comes before resume, because resuming may destroy the coroutine frame
            // that holds this awaiter and its connection.
            QObject::disconnect(connection);
            waiting.resume();
        });
    }
    void await_resume() const noexcept {}
};

}  // namespace

// The header is computed once as "Basic " + base64 of the UTF-8 "user:password"; user "a" and
// password "b" give "Basic YTpi".
RcloneClient::RcloneClient(QUrl baseURL, QString fs, QString username, QString password)
    : baseURL_(std::move(baseURL)),
      fs_(std::move(fs)),
      username_(std::move(username)),
      password_(std::move(password)),
      authorization_("Basic " + (username_ + ':' + password_).toUtf8().toBase64()) {}

QDateTime RcloneClient::placeholderTime() {
    return QDateTime::fromSecsSinceEpoch(946684800, Qt::UTC);
}

// Manual redirects make a 3xx reply come back as it is, which contentURL relies on. The
// process-wide timeout is cut to an int count of milliseconds.
QNetworkRequest RcloneClient::request(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization());
    request.setTransferTimeout(int(transferTimeout().count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// There is one manager per thread, since a QNetworkAccessManager must be used on its own thread.
// QThreadStorage owns it and deletes it when the thread ends. Replies are not auto-deleted, so the
// caller releases each one, for example through ReplyDeleter.
QNetworkAccessManager& RcloneClient::network() {
    static QThreadStorage<QNetworkAccessManager*> managers;
    if (!managers.hasLocalData()) {
        auto* manager = new QNetworkAccessManager();
        manager->setAutoDeleteReplies(false);
        managers.setLocalData(manager);
    }
    return *managers.localData();
}

std::chrono::milliseconds RcloneClient::transferTimeout() {
    return std::chrono::milliseconds(transferTimeoutMilliseconds.load());
}

void RcloneClient::setTransferTimeout(std::chrono::milliseconds timeout) {
    transferTimeoutMilliseconds.store(timeout.count());
}

// A base path of "/" is chopped to "" and gives "/core/stats", while "/rc" gives "/rc/core/stats".
// The base URL's host, port and query are kept.
QUrl RcloneClient::commandURL(const QString& path) const {
    QUrl url = baseURL_;
    QString base = url.path();
    if (base.endsWith(u'/')) {
        base.chop(1);
    }
    url.setPath(base + u'/' + path);
    return url;
}

// deleteLater lets a reply be released from inside its own signal handlers.
void detail::ReplyDeleter::operator()(QNetworkReply* reply) const {
    reply->deleteLater();
}

std::optional<int> detail::httpStatus(const QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return std::nullopt;
    }
    return status.toInt();
}

// Returns nullopt whenever an HTTP status arrived, even 4xx or 5xx, leaving those to check. The
// flag is shared with the lambda so that it outlives this frame if the lambda runs late.
QCoro::Task<std::optional<TransportError>> detail::awaitReply(QNetworkReply* reply,
                                                              CancellationToken cancel) {
    auto cancelledHere = std::make_shared<bool>(false);
    QMetaObject::Connection connection;
    if (cancel.isCancelled()) {
        *cancelledHere = true;
        reply->abort();
    } else {
        connection =
            QObject::connect(cancel.notifier(), &detail::CancellationState::cancelRequested, reply,
                             [reply, cancelledHere] {
                                 *cancelledHere = true;
                                 reply->abort();
                             });
    }
    if (!reply->isFinished()) {
        co_await FinishedReply{reply, {}};
    }
    // Disconnecting after the wait keeps a later cancellation from aborting a reply already
    // handled. A default connection, as in the already-cancelled case, disconnects nothing.
    QObject::disconnect(connection);

    // Cancellation is checked first because abort also ends a reply with OperationCanceledError,
    // which would otherwise read as a timeout.
    if (*cancelledHere) {
        co_return TransportError(QNetworkReply::OperationCanceledError,
                                 QStringLiteral("The request was cancelled."));
    }
    const QNetworkReply::NetworkError code = reply->error();
    if (code == QNetworkReply::OperationCanceledError) {
        // Nobody cancelled it: Qt ends a request that hit its transfer timeout this way.
        co_return TransportError(QNetworkReply::TimeoutError,
                                 QStringLiteral("The request timed out."));
    }
    // Codes below 200 are failures of the connection (refused, closed, timed out, proxy...),
    // which may also cut a reply short after its status arrived; the others describe an HTTP
    // status, which the status check handles.
    const bool connectionFailed = code != QNetworkReply::NoError && code < 200;
    // A 404 reply carries ContentNotFoundError (203) and a status, so it passes to check. A
    // refused connection has code 1 and no status, so it fails here.
    if (connectionFailed || !httpStatus(reply)) {
        co_return TransportError(code, reply->errorString());
    }
    co_return std::nullopt;
}

// Any reply with a status is returned, even an error one. Only transport failures become
// RcloneError: cancelled when the token fired, otherwise unreachable with the cause.
QCoro::Task<RcloneClient::Reply> RcloneClient::exchange(QString path, QByteArray body,
                                                        CancellationToken cancel) const {
    LoopbackHttp::Request request;
    request.url = commandURL(path);
    request.authorization = authorization();
    request.contentType = "application/json";
    request.body = std::move(body);
    request.repeatable = onlyReads(path);
    request.silenceLimit = transferTimeout();
    std::optional<TransportError> failure;
    try {
        LoopbackHttp::Reply reply = co_await LoopbackHttp::post(std::move(request), cancel);
        co_return Reply{reply.status, std::move(reply.body)};
    } catch (const TransportError& error) {
        failure = error;
    }
    if (failure->isCancelled()) {
        throw RcloneError::cancelled();
    }
    throw RcloneError::unreachable(*failure);
}

QCoro::Task<QByteArray> RcloneClient::post(QString path, QJsonObject body,
                                           CancellationToken cancel) const {
    // The object is sent as compact JSON, so {"fs":"x:"} goes out with no whitespace.
    return send(std::move(path), QJsonDocument(body).toJson(QJsonDocument::Compact),
                std::move(cancel));
}

QCoro::Task<QByteArray> RcloneClient::send(QString path, QByteArray body,
                                           CancellationToken cancel) const {
    const Reply reply = co_await exchange(std::move(path), std::move(body), std::move(cancel));
    // check runs before the body is returned, so callers only ever get bodies of 2xx replies.
    check(reply.status, reply.body);
    co_return reply.body;
}

// No status and any 2xx pass. For other codes, rclone's own {"error":"..."} text wins unless the
// status is 401, 403, 404, 409 or 410, which always map to their fixed errors. A 500 with
// {"error":"x"} gives backend(500, "x"), and a 500 with an unreadable body gives badStatus(500). A
// 429 is reported as a lost connection.
void RcloneClient::check(std::optional<int> status, const QByteArray& data) {
    if (!status || (*status >= 200 && *status <= 299)) {
        return;
    }
    const int code = *status;
    const bool readsBody = code != 401 && code != 403 && code != 404 && code != 409 && code != 410;
    if (readsBody) {
        if (const auto message = backendMessage(data)) {
            throw RcloneError::backend(code, *message);
        }
    }
    switch (code) {
        case 401:
        case 403:
            throw RcloneError::unauthorized();
        case 404:
        case 410:
            throw RcloneError::notFound();
        case 409:
            throw RcloneError::nameCollision();
        case 413:
        case 507:
            throw RcloneError::quotaExceeded();
        case 429:
            throw RcloneError::unreachable(TransportError::connectionLost());
        default:
            throw RcloneError::badStatus(code);
    }
}

// Invalid JSON, an array, or an "error" that is missing, not a string or empty all give nullopt.
std::optional<QString> RcloneClient::backendMessage(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!error.isString() || error.toString().isEmpty()) {
        return std::nullopt;
    }
    return error.toString();
}

// "remote:" and "a" give "remote:a", "dir" or "dir/" with "a" give "dir/a", and an empty b returns
// a unchanged.
QString RcloneClient::join(const QString& a, const QString& b) {
    if (b.isEmpty()) {
        return a;
    }
    if (a.endsWith(u':') || a.endsWith(u'/')) {
        return a + b;
    }
    return a + u'/' + b;
}

// The empty path stands for the root and is allowed. "a/b" passes, while "/a", "a//b" and "a/"
// fail on an empty segment and "a/../b" fails on "..".
bool RcloneClient::isSafeRemotePath(const QString& path) {
    if (path.isEmpty()) {
        return true;
    }
    const auto segments = QStringView(path).split(u'/');
    return std::none_of(segments.cbegin(), segments.cend(), [](QStringView segment) {
        return segment.isEmpty() || segment == u"." || segment == u"..";
    });
}

void RcloneClient::checkRemotePath(const QString& path) {
    if (!isSafeRemotePath(path)) {
        throw UnsafeRequestError(
            QStringLiteral("the path \"%1\" has an empty, \".\" or \"..\" segment").arg(path));
    }
}

UnsafeSettingError::UnsafeSettingError(const QString& key, Flaw flaw)
    : UnsafeRequestError(QStringLiteral("the setting \"%1\" holds what rclone's configuration "
                                        "file cannot keep")
                             .arg(key)),
      key_(key),
      flaw_(flaw) {}

std::optional<UnsafeSettingError::Flaw> RcloneClient::settingFlaw(const QString& value) {
    using Flaw = UnsafeSettingError::Flaw;
    // Characters are checked in order and the first bad one decides: "a\tb\n" gives tab. Other
    // control characters such as NUL or DEL give controlCharacter.
    for (const QChar character : value) {
        if (character == u'\n' || character == u'\r') {
            return Flaw::lineBreak;
        }
        if (character == u'\t') {
            return Flaw::tab;
        }
        if (character.category() == QChar::Other_Control) {
            return Flaw::controlCharacter;
        }
    }
    // rclone reads a value that opens with these as quoted: up to the closing quote, on this
    // line or a later one, and a quote never closed leaves the whole file unreadable.
    if (value.startsWith(u'`') || value.startsWith(QLatin1StringView(R"(""")"))) {
        return Flaw::quote;
    }
    return std::nullopt;
}

// A value is reported with its own flaw. A key is also refused for containing "=" or a space, and
// any flaw in a key is reported as controlCharacter.
void RcloneClient::checkSettings(const Parameters& parameters) {
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        if (const std::optional<UnsafeSettingError::Flaw> flaw = settingFlaw(it.value())) {
            throw UnsafeSettingError(it.key(), *flaw);
        }
        if (settingFlaw(it.key()) || it.key().contains(u'=') || it.key().contains(u' ')) {
            throw UnsafeSettingError(it.key(), UnsafeSettingError::Flaw::controlCharacter);
        }
    }
}

QUrl RcloneClient::contentURL(const QString& remote) const {
    // The service cleans the URL path and redirects to the result, which may lie outside the
    // drive (even a bracketed local path); such paths are refused here, and redirects are never
    // followed.
    checkRemotePath(remote);
    // fs "drive:" and remote "a b/c" give the path "/%5Bdrive:%5D/a%20b/c". An empty remote leaves
    // only "/%5Bdrive:%5D/".
    QByteArray path = '/' + encodedPathPart(u'[' + fs_ + u']') + '/';
    if (!remote.isEmpty()) {
        QByteArrayList segments;
        for (const QString& segment : remote.split(u'/')) {
            segments.append(encodedPathPart(segment));
        }
        path += segments.join('/');
    }
    // Only the scheme, credentials, host and port of the base are kept, so a base path such as
    // "/rc" does not prefix content URLs.
    QUrl url = baseURL_.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The path is ASCII and already percent-encoded, and StrictMode has QUrl take it as such
    // rather than encode its "%" again.
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    return url;
}

}  // namespace zephrilon
