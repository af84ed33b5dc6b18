#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "Platform/Core/DecodingError.h"

// Strict readers for required JSON members: each throws DecodingError naming the key when the
// member is absent or of another type.
namespace zephrilon::JsonRead {

// The document the bytes hold; throws DecodingError with the parser's reason. A string that
// begins with U+FEFF keeps it (QJsonDocument alone takes it for a byte order mark and drops it).
QJsonDocument document(const QByteArray& bytes);
QJsonObject object(const QByteArray& bytes);
QJsonObject object(const QJsonObject& parent, const QString& key);
QJsonArray array(const QJsonObject& parent, const QString& key);
QString string(const QJsonObject& parent, const QString& key);
qint64 integer(const QJsonObject& parent, const QString& key);
bool boolean(const QJsonObject& parent, const QString& key);
double number(const QJsonObject& parent, const QString& key);

// A JSON number that is a whole number within the signed 64-bit range, exactly; otherwise none
// (another type, a fraction, a number too large).
std::optional<qint64> integerValue(const QJsonValue& value);

}  // namespace zephrilon::JsonRead
