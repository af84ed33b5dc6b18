#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates and times as the views show them, in the user's locale (or the one given), in local
// time.
namespace zephrilon::DateText {

// Hours and minutes: the locale's short time form without the seconds some locales give it
// ("10:30 AM", "10:30").
QString shortTime(const QDateTime& date, const QLocale& locale = QLocale());
// The day with its month abbreviated and no weekday, then the short time: "Dec 14, 2026,
// 10:30 AM" in American English, "14. Dez. 2026, 10:30" in German.
QString abbreviatedDateTime(const QDateTime& date, const QLocale& locale = QLocale());

}  // namespace zephrilon::DateText
