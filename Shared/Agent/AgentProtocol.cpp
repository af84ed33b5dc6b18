#include "Shared/Agent/AgentProtocol.h"

#include <QJsonObject>

#include "Platform/Core/JsonRead.h"

namespace zephrilon::AgentProtocol {

namespace {

void writeKey(QByteArray& out, const char* key) {
    out.append('"').append(key).append("\":");
}

void writeText(QByteArray& out, const QString& text) {
    AnyCodable(text).writeJson(out);
}

}  // namespace

Request Request::decode(const QByteArray& bytes) {
    const QJsonObject root = JsonRead::object(bytes);
    Request request;
    request.version = JsonRead::integer(root, QStringLiteral("version"));
    request.token = JsonRead::string(root, QStringLiteral("token"));
    request.tool = JsonRead::string(root, QStringLiteral("tool"));
    const QJsonObject arguments = JsonRead::object(root, QStringLiteral("arguments"));
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        request.arguments.insert(argument.key(), AnyCodable::decode(argument.value()));
    }
    return request;
}

std::optional<QByteArray> Request::encode() const {
    QByteArray out;
    writeKey(out.append('{'), "version");
    out.append(QByteArray::number(version));
    writeKey(out.append(','), "token");
    writeText(out, token);
    writeKey(out.append(','), "tool");
    writeText(out, tool);
    QVariantMap plainArguments;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        plainArguments.insert(argument.key(), argument->value);
    }
    writeKey(out.append(','), "arguments");
    if (!AnyCodable(plainArguments).writeJson(out)) {
        return std::nullopt;
    }
    out.append('}');
    return out;
}

std::optional<QByteArray> Response::encode() const {
    QByteArray out;
    writeKey(out.append('{'), "ok");
    out.append(ok ? "true" : "false");
    if (result) {
        writeKey(out.append(','), "result");
        if (!result->writeJson(out)) {
            return std::nullopt;
        }
    }
    if (error) {
        writeKey(out.append(','), "error");
        writeText(out, *error);
    }
    out.append('}');
    return out;
}

Response Response::decode(const QByteArray& bytes) {
    const QJsonObject root = JsonRead::object(bytes);
    Response response;
    response.ok = JsonRead::boolean(root, QStringLiteral("ok"));
    const QJsonValue result = root.value(QStringLiteral("result"));
    if (!result.isNull() && !result.isUndefined()) {
        response.result = AnyCodable::decode(result);
    }
    const QJsonValue error = root.value(QStringLiteral("error"));
    if (error.isString()) {
        response.error = error.toString();
    } else if (!error.isNull() && !error.isUndefined()) {
        throw DecodingError(QStringLiteral("\"error\" is not a string"));
    }
    return response;
}

}  // namespace zephrilon::AgentProtocol
