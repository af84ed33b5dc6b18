#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "Platform/Async.h"

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;

namespace zephrilon {

// Talks to the rclone service over its remote-control HTTP API on loopback, with Basic
// authentication. An immutable value: build one with all four fields whenever one is needed.
// Failures are RcloneError (JSON commands) or TransportError (content requests).
class RcloneClient {
public:
    RcloneClient(QUrl baseURL, QString fs, QString username, QString password);

    const QUrl& baseURL() const { return baseURL_; }
    // The drive's remote ("name:"), or "" for commands that concern no drive.
    const QString& fs() const { return fs_; }
    const QString& username() const { return username_; }
    const QString& password() const { return password_; }

    // Sends one JSON command (e.g. "operations/list") and returns the raw reply body.
    // Cancelling the token aborts the request and raises RcloneError::cancelled.
    QCoro::Task<QByteArray> post(QString path, QJsonObject body,
                                 CancellationToken cancel = {}) const;

    // The status check every request runs: nothing for 2xx (and for a reply that is not
    // HTTP at all, given as no status), else the RcloneError the status and body call for.
    static void check(std::optional<int> status, const QByteArray& data);
    // rclone's error text: a non-empty string under "error" of a JSON object body.
    static std::optional<QString> backendMessage(const QByteArray& data);

    // "Basic " + base64 of "user:password" (UTF-8, unescaped).
    QByteArray authorization() const;
    // A request to `url` with the credentials, the transfer timeout and no redirects followed.
    QNetworkRequest request(const QUrl& url) const;
    // The calling thread's HTTP client (one per thread, made on first use).
    static QNetworkAccessManager& network();

    // Silence after which a request fails: 60 s, lowered by tests.
    static std::chrono::milliseconds transferTimeout();
    static void setTransferTimeout(std::chrono::milliseconds timeout);

private:
    QUrl baseURL_;
    QString fs_;
    QString username_;
    QString password_;
};

namespace detail {
// Waits for a reply while honouring a cancellation token; returns true when the reply ended
// because the token was cancelled. Shared by JSON commands and content requests.
QCoro::Task<bool> awaitReply(QNetworkReply* reply, const CancellationToken& cancel);
}  // namespace detail

}  // namespace zephrilon
