#include "App/Text/ErrorMapping.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace zephrilon::ErrorMapping {

namespace {

bool isConsole(const QUrl& url) {
    static const QStringList hosts{
        QStringLiteral("console.cloud.google.com"),
        QStringLiteral("console.developers.google.com"),
        QStringLiteral("console.aws.amazon.com"),
        QStringLiteral("portal.azure.com"),
    };
    return url.isValid() && url.scheme() == QLatin1String("https") && url.userInfo().isEmpty() &&
           url.port() == -1 && hosts.contains(url.host());
}

// The run without the sentence punctuation and escaping around it. rclone puts ": " and the
// status after the server's message, so a link that ends the message ends in ".:" there.
QString trimmed(const QString& run) {
    static const QString punctuation = QStringLiteral(".,;:\\\"'");
    qsizetype begin = 0;
    qsizetype end = run.size();
    while (begin < end && punctuation.contains(run.at(begin))) {
        ++begin;
    }
    while (end > begin && punctuation.contains(run.at(end - 1))) {
        --end;
    }
    return run.mid(begin, end - begin);
}

}  // namespace

std::optional<QUrl> consoleURL(const std::exception& error) {
    static const QRegularExpression link(QStringLiteral("https://[^\\s\"'`,)]+"));
    QRegularExpressionMatchIterator runs = link.globalMatch(QString::fromUtf8(error.what()));
    while (runs.hasNext()) {
        const QUrl url(trimmed(runs.next().captured(0)), QUrl::StrictMode);
        if (isConsole(url)) {
            return url;
        }
    }
    return std::nullopt;
}

}  // namespace zephrilon::ErrorMapping
