/*
 * Turns exceptions into sentences for notices. An RcloneError is matched by its case, and rclone's
 * own reason is cleaned and quoted where one exists; a DecodingError gets a fixed sentence; any
 * other exception gives its what() text. The file also classifies error text: isSilence spots
 * timeouts, and isRefusedSignIn spots servers rejecting a user name and password while leaving
 * browser sign-ins out.
 */
#include "App/Text/ErrorDescription.h"

#include <QRegularExpression>

#include "Platform/Core/DecodingError.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon::ErrorDescription {

namespace {

// A reason from elsewhere, closed as a sentence.
QString closed(QString text) {
    // Example: "  connection reset " becomes "connection reset.", while "Done!" is left as it is.
    text = text.trimmed();
    if (!text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?')) {
        text += u'.';
    }
    return text;
}

// rclone's reason without the name of the call it failed in ("error in ListJSON: "), which
// says nothing to the user.
QString reasonOf(const RcloneError& error) {
    // The anchor means only a leading call name is removed: "error in ListJSON: 404 not found"
    // becomes "404 not found".
    static const QRegularExpression call(QStringLiteral("^error in [A-Za-z]+: "));
    return error.message().trimmed().remove(call);
}

QString ofRclone(const RcloneError& error) {
    switch (error.kind()) {
        // A backend error whose message is blank falls back to its HTTP status, so the sentence is
        // never left hanging after "answered: ".
        case RcloneError::Case::backend:
            // rclone's own reason, as the drive or the backend gave it.
            return error.message().trimmed().isEmpty()
                       ? QStringLiteral("The drive answered with HTTP status %1.")
                             .arg(error.status())
                       : QStringLiteral("The drive answered: ") + reasonOf(error);
        case RcloneError::Case::badStatus:
            return QStringLiteral("The background service answered with HTTP status %1.")
                .arg(error.status());
        case RcloneError::Case::unreachable: {
            // Silence past the limit: the service may be alive, waiting on a slow drive.
            if (isSilence(error)) {
                return QStringLiteral("The background service did not answer in time.");
            }
            // Without an underlying network reply, the reason is empty and the shorter sentence is
            // used.
            const QString reason = error.underlying() ? error.underlying()->text() : QString();
            return reason.trimmed().isEmpty()
                       ? QStringLiteral("The background service could not be reached.")
                       : QStringLiteral("The background service could not be reached: ") +
                             closed(reason);
        }
        case RcloneError::Case::notFound:
            return QStringLiteral("The background service found nothing there.");
        case RcloneError::Case::unauthorized:
            return QStringLiteral("The background service refused Zephrilon's credentials.");
        case RcloneError::Case::quotaExceeded:
            return QStringLiteral("The drive is full.");
        case RcloneError::Case::nameCollision:
            return QStringLiteral("Something of that name is already there.");
        case RcloneError::Case::cancelled:
            return QStringLiteral("The operation was cancelled.");
        case RcloneError::Case::emptyResponse:
            return QStringLiteral("The background service gave an empty answer.");
    }
    // Reached only for a kind value outside the cases listed above.
    return QStringLiteral("The background service failed.");
}

}  // namespace

// All three conditions must hold: the rclone case is unreachable, there is an underlying reply,
// and that reply reports QNetworkReply::TimeoutError. Any other exception type gives false.
bool isSilence(const std::exception& error) {
    const auto* rclone = dynamic_cast<const RcloneError*>(&error);
    return rclone && rclone->kind() == RcloneError::Case::unreachable && rclone->underlying() &&
           rclone->underlying()->code() == QNetworkReply::TimeoutError;
}

QString of(const std::exception& error) {
    // RcloneError is checked first, so its what() text never reaches the user directly.
    if (const auto* rclone = dynamic_cast<const RcloneError*>(&error)) {
        return ofRclone(*rclone);
    }
    if (dynamic_cast<const DecodingError*>(&error)) {
        // Its text says which key or value was wrong: for the log, not for the user.
        return QStringLiteral(
            "The data could not be read because it is not in the correct "
            "format.");
    }
    return QString::fromUtf8(error.what());
}

bool isRefusedSignIn(const QString& text) {
    // The lookbehind keeps "530 " from matching inside a longer number such as "1530 ". "40[13]
    // [A-Z]" must start the text or follow ": ", which matches "…: 403 Forbidden".
    static const QRegularExpression refusal(QStringLiteral(
        "(?:^|: )40[13] [A-Z]|ssh: unable to authenticate|(?<![0-9])530 |STATUS_LOGON_FAILURE"));
    static const QRegularExpression browser(
        QStringLiteral("oauth2|invalid_grant|access_denied|invalid_client"));
    // A text that matches a refusal but also mentions OAuth terms such as "invalid_grant" counts
    // as not refused.
    return text.contains(refusal) && !text.contains(browser);
}

QString refusedSignIn() {
    return QStringLiteral("The user name or password was refused.");
}

// generic("Foo", "bar", 3) gives "The operation could not be completed. (Foo.bar error 3.)".
QString generic(const QString& type, const QString& caseName, int code) {
    return QStringLiteral("The operation could not be completed. (%1.%2 error %3.)")
        .arg(type, caseName, QString::number(code));
}

}  // namespace zephrilon::ErrorDescription
