/*
 * Reads a downloaded OAuth client JSON into GoogleCredentials. Each failure throws ImportError,
 * whose Case selects a user-facing text from describe(). That text serves both what(), as a stored
 * std::string, and description().
 */
#include "App/Accounts/GoogleCredentials.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zephrilon {

namespace {

QString describe(GoogleCredentials::ImportError::Case kind) {
    using Case = GoogleCredentials::ImportError::Case;
    switch (kind) {
        case Case::notJSON:
            return QStringLiteral(
                "That file is not a Google credentials file. Download it from the Cloud Console "
                "with "
                "the Download JSON button.");
        case Case::missingClientID:
            return QStringLiteral(
                "That JSON has no client ID in it. Make sure you downloaded the OAuth client, not "
                "a "
                "service account key or an API key.");
        case Case::missingClientSecret:
            return QStringLiteral(
                "That client has no secret, which means it was created as an iOS, Android or "
                "Chrome "
                "app. Create a new OAuth client and choose the type Desktop app.");
    }
    // Reached only for a value outside the enum, which yields an empty text.
    return {};
}

// The member's text when it is a non-empty one.
std::optional<QString> filledText(const QJsonObject& object, const QString& key) {
    // An absent member, a non-string member and an empty string all give nullopt.
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

}  // namespace

// The text is kept as a std::string member, so the pointer what() returns lives as long as the
// exception.
GoogleCredentials::ImportError::ImportError(Case kind)
    : kind_(kind), what_(describe(kind).toStdString()) {}

QString GoogleCredentials::ImportError::description() const {
    return describe(kind_);
}

GoogleCredentials GoogleCredentials::parse(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Valid JSON whose top level is an array or a scalar also counts as notJSON.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw ImportError(ImportError::Case::notJSON);
    }
    const QJsonObject top = document.object();
    QJsonObject client = top;
    // "installed" is tried before "web" and the first object found wins. Non-object wrappers are
    // skipped, leaving the top level.
    for (const char* wrapper : {"installed", "web"}) {
        const QJsonValue wrapped = top.value(QLatin1String(wrapper));
        if (wrapped.isObject()) {
            client = wrapped.toObject();
            break;
        }
    }
    // The ID is checked first, so a file with neither field reports missingClientID.
    const std::optional<QString> clientID = filledText(client, QStringLiteral("client_id"));
    if (!clientID) {
        throw ImportError(ImportError::Case::missingClientID);
    }
    const std::optional<QString> clientSecret = filledText(client, QStringLiteral("client_secret"));
    if (!clientSecret) {
        throw ImportError(ImportError::Case::missingClientSecret);
    }
    // Unlike the ID and secret, an empty project_id string is kept; only a non-string or missing
    // value gives nullopt.
    const QJsonValue project = client.value(QStringLiteral("project_id"));
    return GoogleCredentials{*clientID, *clientSecret,
                             project.isString() ? std::optional(project.toString()) : std::nullopt};
}

}  // namespace zephrilon
