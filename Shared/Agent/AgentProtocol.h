#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

#include "Shared/Agent/AnyCodable.h"

// What travels on an agent bridge connection: one JSON request object in, one compact JSON
// reply object (and a line feed) out.
namespace zephrilon::AgentProtocol {

// The most one reply may take, its line feed included: the MCP server reads no further, so a
// longer reply would never reach the assistant.
constexpr qsizetype maximumReply = 4 * 1024 * 1024;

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
    // none when the result holds a double that is not finite. The text is written into one
    // buffer with room for the bridge's line feed, so a large reply is never copied as it grows.
    std::optional<QByteArray> encode() const;
    // The same written into `out` in place of what it held, in the memory it already has when
    // that is enough and no other copy shares it; false (and `out` emptied) for none.
    bool encode(QByteArray& out) const;
    // The length of what encode() gives; none when it gives nothing.
    std::optional<qsizetype> encodedSize() const;
    // "ok" is required; "result" and "error" may be absent or null. Throws DecodingError.
    static Response decode(const QByteArray& bytes);
};

}  // namespace zephrilon::AgentProtocol
