#pragma once

#include <QNetworkReply>
#include <QString>
#include <stdexcept>

namespace zephrilon {

// A failure below HTTP: the connection was refused, timed out, was lost or was cancelled.
// Content requests pass it to their callers unchanged; JSON commands wrap it in
// RcloneError::unreachable (or turn a cancellation into RcloneError::cancelled).
class TransportError : public std::runtime_error {
public:
    TransportError(QNetworkReply::NetworkError code, const QString& text)
        : std::runtime_error(text.toStdString()), code_(code), text_(text) {}

    QNetworkReply::NetworkError code() const { return code_; }
    QString text() const { return text_; }
    bool isCancelled() const { return code_ == QNetworkReply::OperationCanceledError; }

    // The lost-connection error that stands for a 429 reply without rclone's error text.
    static TransportError connectionLost() {
        return TransportError(QNetworkReply::RemoteHostClosedError,
                              QStringLiteral("The network connection was lost."));
    }

private:
    QNetworkReply::NetworkError code_;
    QString text_;
};

}  // namespace zephrilon
