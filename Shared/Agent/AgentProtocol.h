#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

#include "Shared/Agent/AnyCodable.h"

// What travels on an agent bridge connection: one JSON request object in, one compact JSON
// reply object (and a line feed) out.
namespace zephrilon::AgentProtocol {

struct Request {
    qint64 version = 0;  // the server accepts only 1
    QString token;       // the secret of the app's current run, from the endpoint file
    QString tool;
    QMap<QString, AnyCodable> arguments;  // keyed by the tools' snake-case argument names

    // All four keys are required with their JSON types ("arguments" an object, also for a
    // tool without arguments); other keys are ignored. Throws DecodingError.
    static Request decode(const QByteArray& bytes);
    // Compact JSON; none when an argument holds a double that is not finite.
    std::optional<QByteArray> encode() const;
};

struct Response {
    bool ok = false;
    std::optional<AnyCodable> result;
    std::optional<QString> error;  // one sentence saying why the request failed

    // Compact JSON with "ok" always and "result" and "error" only when present (never null);
    // none when the result holds a double that is not finite.
    std::optional<QByteArray> encode() const;
    // "ok" is required; "result" and "error" may be absent or null. Throws DecodingError.
    static Response decode(const QByteArray& bytes);
};

}  // namespace zephrilon::AgentProtocol
