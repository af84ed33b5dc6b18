#include "App/Text/DateText.h"

#include <QRegularExpression>

namespace zephrilon::DateText {

QString shortTime(const QDateTime& date, const QLocale& locale) {
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    const QString format = locale.timeFormat(QLocale::ShortFormat).remove(seconds);
    return locale.toString(date.toLocalTime().time(), format);
}

QString abbreviatedDateTime(const QDateTime& date, const QLocale& locale) {
    // The locale's long date without its weekday (and the separator that follows or precedes
    // it), with the month's name cut to its abbreviation.
    static const QRegularExpression weekday(
        QStringLiteral("dddd?[,\\s\u060c\u3001]*|[,\\s\u060c\u3001]*dddd?$"));
    static const QRegularExpression fullMonth(QStringLiteral("MMMM"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(weekday);
    format.replace(fullMonth, QStringLiteral("MMM"));
    const QString day = locale.toString(date.toLocalTime().date(), format.trimmed());
    return day + QStringLiteral(", ") + shortTime(date, locale);
}

}  // namespace zephrilon::DateText
