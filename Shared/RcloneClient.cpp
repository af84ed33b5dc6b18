/*
 * Builds authenticated requests to the rclone remote-control API, sends JSON commands and turns
 * their replies into results or RcloneError. A command runs post, then request for the
 * credentials, timeout and redirect policy, then the calling thread's network manager, then
 * awaitReply for cancellation, then check for the status. All requests read the same process-wide
 * transfer timeout, and each thread keeps its own network manager. Each reply is owned by a smart
 * pointer that schedules its deletion on every exit path, including throws.
 */
#include "Shared/RcloneClient.h"

#include <qcoro/qcoronetworkreply.h>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <atomic>
#include <memory>

#include "Shared/RcloneError.h"

namespace zephrilon {

namespace {

// One value for the whole process, atomic so any thread may set or read it; only requests built
// after a change pick it up.
std::atomic<qint64> transferTimeoutMilliseconds{60000};

// Deletion is deferred to the event loop, so the reply is not destroyed while Qt may still be
// delivering its signals.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

}  // namespace

RcloneClient::RcloneClient(QUrl baseURL, QString fs, QString username, QString password)
    : baseURL_(std::move(baseURL)),
      fs_(std::move(fs)),
      username_(std::move(username)),
      password_(std::move(password)) {}

QByteArray RcloneClient::authorization() const {
    // For user "rc" and password "pw", the header is "Basic cmM6cHc=".
    return "Basic " + (username_ + ':' + password_).toUtf8().toBase64();
}

QNetworkRequest RcloneClient::request(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization());
    // The transfer timeout is set in whole milliseconds as an int.
    request.setTransferTimeout(int(transferTimeout().count()));
    // A 3xx reply is returned as it is and goes through check as a bad status, so the credentials
    // never follow a redirect to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QNetworkAccessManager& RcloneClient::network() {
    static QThreadStorage<QNetworkAccessManager*> managers;
    // QThreadStorage deletes the stored manager when its thread ends, and a manager is used only
    // from the thread that made it.
    if (!managers.hasLocalData()) {
        auto* manager = new QNetworkAccessManager();
        // The unique_ptr with ReplyDeleter owns each reply; auto-deletion could remove a reply
        // before post reads its status and body.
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

QCoro::Task<bool> detail::awaitReply(QNetworkReply* reply, const CancellationToken& cancel) {
    // A token already cancelled aborts at once and never connects, so nothing is left to
    // disconnect.
    if (cancel.isCancelled()) {
        reply->abort();
        co_return true;
    }
    // This flag separates an abort by this token from any other cancellation of the reply; the
    // lambda and the coroutine share it.
    auto cancelledHere = std::make_shared<bool>(false);
    const QMetaObject::Connection connection =
        QObject::connect(cancel.notifier(), &detail::CancellationState::cancelRequested, reply,
                         [reply, cancelledHere] {
                             *cancelledHere = true;
                             reply->abort();
                         });
    if (!reply->isFinished()) {
        co_await reply;
    }
    // After this, a later cancel of the same token no longer reaches this reply.
    QObject::disconnect(connection);
    co_return *cancelledHere;
}

QCoro::Task<QByteArray> RcloneClient::post(QString path, QJsonObject body,
                                           CancellationToken cancel) const {
    QUrl url = baseURL_;
    // With a base path "/rc" and path "operations/list", the URL path becomes
    // "/rc/operations/list".
    url.setPath(url.path() + '/' + path);
    QNetworkRequest request = this->request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network().post(request, payload));
    // Cancellation is tested first: an aborted reply carries no status.
    const bool cancelled = co_await detail::awaitReply(reply.get(), cancel);
    if (cancelled) {
        throw RcloneError::cancelled();
    }
    // An HTTP error status is still a valid attribute and goes to check; only a reply with no HTTP
    // response at all lacks one.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray data = reply->readAll();
    if (!status.isValid()) {
        // No HTTP response at all: refused, timed out, lost.
        throw RcloneError::unreachable(TransportError(reply->error(), reply->errorString()));
    }
    check(status.toInt(), data);
    co_return data;
}

void RcloneClient::check(std::optional<int> status, const QByteArray& data) {
    // Content requests that got no HTTP reply pass no status and return here.
    if (!status || (*status >= 200 && *status <= 299)) {
        return;
    }
    const int code = *status;
    // For these codes any body is ignored and the typed error is thrown. For others, rclone's text
    // wins: 500 with {"error":"x"} gives backend(500, "x"), 413 with text gives backend rather
    // than quotaExceeded, and 500 with an empty body gives badStatus(500).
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
            // A 429 without rclone's error text is reported as a lost connection.
            throw RcloneError::unreachable(TransportError::connectionLost());
        default:
            throw RcloneError::badStatus(code);
    }
}

std::optional<QString> RcloneClient::backendMessage(const QByteArray& data) {
    // A body that is not JSON parses to a null document, which is not an object.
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

}  // namespace zephrilon
