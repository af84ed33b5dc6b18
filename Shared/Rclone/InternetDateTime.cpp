/*
 * Parses an RFC 3339 timestamp by position. The date and time fields sit at fixed offsets, and an
 * optional fraction and a required zone follow at a moving cursor. The helpers test digits and
 * single characters without reading past the end. Range checks are left to QDate and QTime, and
 * the zone offset is subtracted to give UTC.
 */
#include "Shared/Rclone/InternetDateTime.h"

#include <QTime>

namespace zephrilon::InternetDateTime {

namespace {

// Reads `count` ASCII digits at `at`; false when any of them is missing or not a digit.
bool readDigits(QStringView text, qsizetype at, int count, int& out) {
    // The bounds are checked once before the loop, so the loop never indexes past the end.
    if (at + count > text.size()) {
        return false;
    }
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9') {
            return false;
        }
        value = value * 10 + (c - u'0');
    }
    out = value;
    return true;
}

bool isDigitAt(QStringView text, qsizetype at) {
    return at < text.size() && text[at] >= u'0' && text[at] <= u'9';
}

bool isAt(QStringView text, qsizetype at, char16_t c) {
    return at < text.size() && text[at] == c;
}

}  // namespace

std::optional<QDateTime> parse(QStringView text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 0, 4, year) || !isAt(text, 4, u'-') || !readDigits(text, 5, 2, month) ||
        !isAt(text, 7, u'-') || !readDigits(text, 8, 2, day) || !isAt(text, 10, u'T') ||
        !readDigits(text, 11, 2, hour) || !isAt(text, 13, u':') ||
        !readDigits(text, 14, 2, minute) || !isAt(text, 16, u':') ||
        !readDigits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // Position 19 is just past the seconds of "2024-05-06T07:08:09".
    qsizetype at = 19;

    int milliseconds = 0;
    if (isAt(text, at, u'.')) {
        ++at;
        const qsizetype first = at;
        while (isDigitAt(text, at)) {
            // Only the first three digits count; the rest are consumed and dropped, which
            // truncates, so ".123456789" gives 123.
            if (at - first < 3) {
                milliseconds = milliseconds * 10 + (text[at].unicode() - u'0');
            }
            ++at;
        }
        const qsizetype count = at - first;
        // A dot with no digits after it, as in "09.Z", is rejected.
        if (count == 0) {
            return std::nullopt;
        }
        // A short fraction is scaled up to milliseconds: ".5" has a count of 1, so 5 is multiplied
        // by 10 twice to give 500.
        for (qsizetype padding = count; padding < 3; ++padding) {
            milliseconds *= 10;
        }
    }

    int offsetMinutes = 0;
    if (isAt(text, at, u'Z')) {
        ++at;
    } else if (isAt(text, at, u'+') || isAt(text, at, u'-')) {
        const int sign = text[at] == u'-' ? -1 : 1;
        int offsetHours = 0, offsetMinutesPart = 0;
        if (!readDigits(text, at + 1, 2, offsetHours) || !isAt(text, at + 3, u':') ||
            !readDigits(text, at + 4, 2, offsetMinutesPart) || offsetHours > 23 ||
            offsetMinutesPart > 59) {
            return std::nullopt;
        }
        offsetMinutes = sign * (offsetHours * 60 + offsetMinutesPart);
        // The offset takes six characters: the sign, two digits, a colon and two digits.
        at += 6;
    } else {
        return std::nullopt;
    }
    // Any text after the zone, even a single space, makes the whole string invalid.
    if (at != text.size()) {
        return std::nullopt;
    }

    // QDate rejects a month or a day out of range (a 29 February outside leap years too);
    // QTime rejects an hour, minute or second out of range, the leap second 60 included.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, milliseconds);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    // The fields are read as UTC and then shifted back by the offset, so 07:08:09+02:00 becomes
    // 05:08:09 UTC.
    return QDateTime(date, time, Qt::UTC).addSecs(-qint64(offsetMinutes) * 60);
}

}  // namespace zephrilon::InternetDateTime
