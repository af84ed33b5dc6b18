#include "App/Text/ErrorMapping.h"

#include <QRegularExpression>
#include <QString>

namespace zephrilon::ErrorMapping {

std::optional<QUrl> consoleURL(const std::exception& error) {
    static const QRegularExpression link(QStringLiteral("https://console[^\\s\"'`,)]+"));
    const QRegularExpressionMatch match = link.match(QString::fromUtf8(error.what()));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    static const QString trimmed = QStringLiteral(".,;\\\"'");
    QString candidate = match.captured(0);
    qsizetype begin = 0;
    qsizetype end = candidate.size();
    while (begin < end && trimmed.contains(candidate.at(begin))) {
        ++begin;
    }
    while (end > begin && trimmed.contains(candidate.at(end - 1))) {
        --end;
    }
    const QUrl url(candidate.mid(begin, end - begin), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) {
        return std::nullopt;
    }
    return url;
}

}  // namespace zephrilon::ErrorMapping
