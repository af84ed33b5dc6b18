/*
 * Turns bridge requests and replies into compact JSON and back. Decoding parses with AnyCodable,
 * requires an object at the top, and checks each required member's presence and kind through
 * member. Encoding writes the fixed keys by hand and hands argument and result values to
 * AnyCodable's writer. A reply is measured first with encodedSize, so the buffer is reserved once.
 */
#include "Shared/Agent/AgentProtocol.h"

#include "Platform/Core/DecodingError.h"

namespace zephrilon::AgentProtocol {

namespace {

void writeKey(QByteArray& out, const char* key) {
    // Keys are written unescaped, so only plain ASCII literals may be passed here.
    out.append('"').append(key).append("\":");
}

void writeText(QByteArray& out, const QString& text) {
    AnyCodable(text).writeJson(out);
}

QVariantMap topLevelObject(const QByteArray& bytes) {
    const QVariant root = AnyCodable::parse(bytes).value;
    // AnyCodable::parse already throws on malformed text; a valid array, string or number at the
    // top level is refused here.
    if (root.typeId() != QMetaType::QVariantMap) {
        throw DecodingError(QStringLiteral("the top level is not an object"));
    }
    return root.toMap();
}

// The member `key`, which must be present and of the given kind.
QVariant member(const QVariantMap& object, const QString& key, QMetaType::Type kind) {
    const auto found = object.constFind(key);
    if (found == object.constEnd()) {
        throw DecodingError(QStringLiteral("missing key \"%1\"").arg(key));
    }
    // JSON null reads as an invalid QVariant, so a null member is reported as the wrong type, not
    // as missing.
    if (found->typeId() != kind) {
        throw DecodingError(QStringLiteral("\"%1\" has the wrong type").arg(key));
    }
    return *found;
}

}  // namespace

Request Request::decode(const QByteArray& bytes) {
    const QVariantMap root = topLevelObject(bytes);
    Request request;
    // Whole numbers are read as integers, so a version of 1.0 or 1e0 passes as LongLong, while 1.5
    // is a double and throws.
    request.version = member(root, QStringLiteral("version"), QMetaType::LongLong).toLongLong();
    request.token = member(root, QStringLiteral("token"), QMetaType::QString).toString();
    request.tool = member(root, QStringLiteral("tool"), QMetaType::QString).toString();
    const QVariantMap arguments =
        member(root, QStringLiteral("arguments"), QMetaType::QVariantMap).toMap();
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        request.arguments.insert(argument.key(), AnyCodable(argument.value()));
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
    // Arguments are unwrapped into plain values: an AnyCodable boxed in a QVariant is no kind the
    // writer knows and would be written as null.
    QVariantMap plainArguments;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        plainArguments.insert(argument.key(), argument->value);
    }
    writeKey(out.append(','), "arguments");
    // A non-finite double among the arguments ends the encoding with nothing, and the partly
    // written text is discarded.
    if (!AnyCodable(plainArguments).writeJson(out)) {
        return std::nullopt;
    }
    out.append('}');
    return out;
}

std::optional<QByteArray> Response::encode() const {
    QByteArray out;
    if (!encode(out)) {
        return std::nullopt;
    }
    return out;
}

bool Response::encode(QByteArray& out) const {
    out.truncate(0);
    const auto size = encodedSize();
    if (!size) {
        return false;
    }
    out.reserve(*size + 1);
    writeKey(out.append('{'), "ok");
    out.append(ok ? "true" : "false");
    if (result) {
        writeKey(out.append(','), "result");
        if (!result->writeJson(out)) {
            // Keeps the rule that a failed encoding leaves out empty rather than half written.
            out.truncate(0);
            return false;
        }
    }
    if (error) {
        writeKey(out.append(','), "error");
        writeText(out, *error);
    }
    out.append('}');
    return true;
}

std::optional<qsizetype> Response::encodedSize() const {
    // {"ok":true} or {"ok":false}, and each member present with its comma and quoted key.
    qsizetype size = ok ? 11 : 12;
    if (result) {
        const auto length = result->compactSize();
        if (!length) {
            return std::nullopt;
        }
        // The member adds ten bytes for the comma and quoted key, plus the result's own length;
        // for ok true and result 42 that is 11 + 10 + 2 = 23, the length of
        // {"ok":true,"result":42}.
        size += qsizetype(sizeof ",\"result\":") - 1 + *length;
    }
    if (error) {
        // A string never fails to write, so its compactSize always has a value to dereference.
        size += qsizetype(sizeof ",\"error\":") - 1 + *AnyCodable(*error).compactSize();
    }
    return size;
}

Response Response::decode(const QByteArray& bytes) {
    const QVariantMap root = topLevelObject(bytes);
    Response response;
    response.ok = member(root, QStringLiteral("ok"), QMetaType::Bool).toBool();
    // An absent member and JSON null (an invalid QVariant) both mean none.
    const QVariant result = root.value(QStringLiteral("result"));
    if (result.isValid()) {
        response.result = AnyCodable(result);
    }
    const QVariant error = root.value(QStringLiteral("error"));
    if (error.isValid()) {
        // Any JSON kind is taken as a result, but an error that is present and not null must be a
        // string.
        if (error.typeId() != QMetaType::QString) {
            throw DecodingError(QStringLiteral("\"error\" is not a string"));
        }
        response.error = error.toString();
    }
    return response;
}

}  // namespace zephrilon::AgentProtocol
