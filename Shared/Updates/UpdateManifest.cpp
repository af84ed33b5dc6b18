/*
 * Decodes the update check-in reply into four optional texts and draws a verdict on the installed
 * version from them. decode keeps a key's value only when it is a string; the texts are trimmed
 * and checked only when verdict or broadcast runs. Version texts are compared one dot-separated
 * component at a time, each component reduced to a 64-bit number by componentValue.
 */
#include "Shared/Updates/UpdateManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <limits>

namespace zephrilon {

namespace {

std::optional<QString> stringValue(const QJsonObject& object, const char* key) {
    // A non-string value such as "latest_version": 2 gives nothing, the same as a missing key.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

// Trimmed, or none when nothing is left.
std::optional<QString> trimmed(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QString result = text->trimmed();
    if (result.isEmpty()) {
        return std::nullopt;
    }
    return result;
}

// One component's number: its numeric characters, read as ASCII digits that fit in a signed
// 64-bit integer; 0 when none remain or they are anything else (another script's digits, a
// fraction, a number too large).
qint64 componentValue(const QString& component) {
    QList<char32_t> numeric;
    // Working on UCS-4 tests a character outside the Basic Multilingual Plane as one code point,
    // not as two surrogates.
    for (const char32_t character : component.toUcs4()) {
        // Letters are dropped: "12b" gives 12, "rc1" gives 1, "1a2" gives 12, but "½" is numeric
        // and not ASCII, so it gives 0.
        if (QChar::isNumber(character)) {
            numeric.append(character);
        }
    }
    if (numeric.isEmpty()) {
        return 0;
    }
    qint64 value = 0;
    for (const char32_t character : numeric) {
        if (character < U'0' || character > U'9') {
            return 0;
        }
        const int digit = int(character - U'0');
        // value * 10 + digit stays within the maximum exactly when value <= (max - digit) / 10, so
        // an overflowing component gives 0 rather than wrapping.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

QList<qint64> components(const QString& version) {
    QList<qint64> values;
    // Empty parts are skipped: "1..2" gives [1, 2] and ".5" gives [5].
    for (const QString& part : version.split(u'.', Qt::SkipEmptyParts)) {
        values.append(componentValue(part));
    }
    return values;
}

}  // namespace

UpdateManifest UpdateManifest::decode(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A body that is not JSON gives the empty manifest.
    if (error.error != QJsonParseError::NoError) {
        return {};
    }
    QJsonObject object;
    if (document.isObject()) {
        object = document.object();
    } else if (document.isArray()) {
        const QJsonArray array = document.array();
        if (array.isEmpty()) {
            return {};
        }
        // Every element must be an object, even though only the first is read.
        for (const QJsonValue& element : array) {
            if (!element.isObject()) {
                return {};
            }
        }
        object = array.first().toObject();
    } else {
        return {};
    }
    // The fields are filled in declaration order: latest, minimum, message, notice.
    return {stringValue(object, "latest_version"), stringValue(object, "min_version"),
            stringValue(object, "message"), stringValue(object, "notice")};
}

UpdateManifest::Verdict UpdateManifest::verdict(const QString& installedVersion) const {
    const std::optional<QString> shownMessage = trimmed(message);
    const std::optional<QString> latest = usable(latestVersion);
    // The minimum is tested first, so a required update outranks an available one. For installed
    // "1.2", minimum "1.3" and latest "2.0", the result is updateRequired("2.0"); with a blank
    // latest, it is updateRequired("1.3").
    if (const auto minimum = usable(minimumVersion);
        minimum && isVersion(installedVersion, *minimum)) {
        return Verdict::updateRequired(latest.value_or(*minimum), shownMessage);
    }
    if (latest && isVersion(installedVersion, *latest)) {
        return Verdict::updateAvailable(*latest, shownMessage);
    }
    return Verdict::current();
}

std::optional<QString> UpdateManifest::broadcast() const {
    return trimmed(notice);
}

bool UpdateManifest::isVersion(const QString& a, const QString& olderThan) {
    const QList<qint64> left = components(a);
    const QList<qint64> right = components(olderThan);
    for (qsizetype i = 0; i < qMax(left.size(), right.size()); ++i) {
        const qint64 x = left.value(i, 0);
        const qint64 y = right.value(i, 0);
        if (x != y) {
            return x < y;
        }
    }
    return false;
}

std::optional<QString> UpdateManifest::usable(const std::optional<QString>& text) {
    std::optional<QString> candidate = trimmed(text);
    if (!candidate) {
        return std::nullopt;
    }
    // A text with no numeric character, such as "beta", is unusable and is ignored by verdict.
    for (const char32_t character : candidate->toUcs4()) {
        if (QChar::isNumber(character)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace zephrilon
