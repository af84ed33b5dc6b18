#include "Platform/Core/JsonRead.h"

#include <QJsonArray>

namespace zephrilon::JsonRead {

namespace {

QJsonValue member(const QJsonObject& parent, const QString& key) {
    const auto found = parent.constFind(key);
    if (found == parent.constEnd()) {
        throw DecodingError(QStringLiteral("missing key \"%1\"").arg(key));
    }
    return *found;
}

[[noreturn]] void wrongType(const QString& key, const char* expected) {
    throw DecodingError(QStringLiteral("\"%1\" is not %2").arg(key, QLatin1String(expected)));
}

// U+FEFF as UTF-8, and as the escape that stands for it between quotes.
constexpr QByteArrayView zeroWidthNoBreakSpace = "\xEF\xBB\xBF";
constexpr QByteArrayView zeroWidthNoBreakSpaceEscape = "\\ufeff";

}  // namespace

QJsonDocument document(const QByteArray& bytes) {
    // Outside a string the character can only be a byte order mark at the very start, which
    // stays as it is; inside one, its escape is read as the character it stands for.
    const qsizetype start = bytes.startsWith(zeroWidthNoBreakSpace) ? 3 : 0;
    QByteArray text = bytes;
    if (bytes.indexOf(zeroWidthNoBreakSpace, start) >= 0) {
        text = bytes.left(start) +
               bytes.mid(start).replace(zeroWidthNoBreakSpace, zeroWidthNoBreakSpaceEscape);
    }
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        throw DecodingError(QStringLiteral("not JSON: %1").arg(error.errorString()));
    }
    return parsed;
}

QJsonObject object(const QByteArray& bytes) {
    const QJsonDocument document = JsonRead::document(bytes);
    if (!document.isObject()) {
        throw DecodingError(QStringLiteral("the top level is not an object"));
    }
    return document.object();
}

QJsonObject object(const QJsonObject& parent, const QString& key) {
    const QJsonValue value = member(parent, key);
    if (!value.isObject()) {
        wrongType(key, "an object");
    }
    return value.toObject();
}

QJsonArray array(const QJsonObject& parent, const QString& key) {
    const QJsonValue value = member(parent, key);
    if (!value.isArray()) {
        wrongType(key, "an array");
    }
    return value.toArray();
}

QString string(const QJsonObject& parent, const QString& key) {
    const QJsonValue value = member(parent, key);
    if (!value.isString()) {
        wrongType(key, "a string");
    }
    return value.toString();
}

qint64 integer(const QJsonObject& parent, const QString& key) {
    const auto number = integerValue(member(parent, key));
    if (!number) {
        wrongType(key, "an integer");
    }
    return *number;
}

bool boolean(const QJsonObject& parent, const QString& key) {
    const QJsonValue value = member(parent, key);
    if (!value.isBool()) {
        wrongType(key, "a boolean");
    }
    return value.toBool();
}

double number(const QJsonObject& parent, const QString& key) {
    const QJsonValue value = member(parent, key);
    if (!value.isDouble()) {
        wrongType(key, "a number");
    }
    return value.toDouble();
}

std::optional<qint64> integerValue(const QJsonValue& value) {
    // toInteger() gives its default for anything but an exactly representable whole number, so
    // two different defaults that both come back mean there was none.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1)) {
        return std::nullopt;
    }
    return first;
}

}  // namespace zephrilon::JsonRead
