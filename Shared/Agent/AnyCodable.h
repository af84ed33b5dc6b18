#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QVariant>
#include <optional>

namespace zephrilon {

// One JSON value of any kind, as the agent bridge carries it in request arguments and reply
// results. `value` holds the plain value: bool, qint64, double, QString, a QVariantList or
// QVariantMap whose elements are plain values again (never nested boxes), or an invalid QVariant
// for null. A result may also hold unsigned integers and dates (QDateTime), which are written
// but never produced by decoding. Any other kind is written as null.
struct AnyCodable {
    QVariant value;

    AnyCodable() = default;
    explicit AnyCodable(QVariant plain) : value(std::move(plain)) {}

    // Reads booleans before integers before doubles, so true never becomes 1, and a number the
    // JSON reader can give exactly as a signed 64-bit integer becomes one. Never fails.
    static AnyCodable decode(const QJsonValue& json);

    // An integer gives itself; a double its value truncated toward zero (-2.9 gives -2); a
    // double that is not finite or lies outside the signed 64-bit range, and every other kind,
    // none. A string of digits is not parsed.
    std::optional<qint64> intValue() const;

    // Appends the value as compact JSON. Dates are written in UTC to whole seconds
    // ("2025-01-02T09:05:03Z"). Returns false, leaving `out` partly written, when the value
    // holds a double that is not finite, which JSON cannot express.
    bool writeJson(QByteArray& out) const;
};

}  // namespace zephrilon
