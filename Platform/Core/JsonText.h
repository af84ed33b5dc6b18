#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QStringView>

namespace zephrilon {

// A JSON object written as compact text one member at a time, for what is written for every
// file that goes through a drive (the service's command bodies, journal lines, cache records):
// building a QJsonObject and converting it took much of the work on each. Strings are
// escaped as QJsonDocument escapes them (UTF-8; control characters, quotes and backslashes
// escaped; an unpaired surrogate as \uXXXX), so a reader parses the same values. Keys are not
// checked for duplicates.
class JsonText {
public:
    JsonText& string(QLatin1StringView key, QStringView value);
    JsonText& boolean(QLatin1StringView key, bool value);
    JsonText& number(QLatin1StringView key, qint64 value);
    // A member whose value is given as JSON text, written as it is.
    JsonText& json(QLatin1StringView key, QByteArrayView value);
    // The object's text.
    QByteArray text() const { return text_ + '}'; }

private:
    void key(QLatin1StringView key);

    QByteArray text_ = QByteArrayLiteral("{");
};

}  // namespace zephrilon
