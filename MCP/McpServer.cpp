#include "MCP/McpServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "MCP/BridgeClient.h"
#include "Platform/Core/DecodingError.h"
#include "Platform/Core/Logging.h"
#include "Shared/Agent/AgentProtocol.h"
#include "Shared/Agent/AgentProtocolTools.h"
#include "Shared/Agent/AnyCodable.h"

namespace zephrilon::McpServer {

namespace {

// `text` is UTF-8, which the envelope's writer takes as it is, or an AnyCodable::IndentedText.
QVariantMap textContent(const QVariant& text) {
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QVariantMap textResult(const QVariant& text) {
    return {{QStringLiteral("content"), QVariantList{textContent(text)}}};
}

using BridgeClient::AppAnswer;

// JSON-RPC's codes for a message that cannot be served as it is.
constexpr qint64 parseError = -32700;
constexpr qint64 invalidRequest = -32600;
constexpr qint64 methodNotFound = -32601;
constexpr qint64 invalidParams = -32602;

// A tool call's outcome as MCP content: the result pretty-printed with sorted keys, or the
// failure's sentence flagged as an error. A failed call is a result, never a JSON-RPC error.
QVariantMap callResult(const AppAnswer& answer) {
    const BridgeClient::CallOutcome outcome =
        std::holds_alternative<BridgeClient::AppReply>(answer)
            ? BridgeClient::interpret(std::get<BridgeClient::AppReply>(answer))
            : BridgeClient::CallOutcome(std::get<BridgeClient::BridgeFailure>(answer));
    if (const auto* failure = std::get_if<BridgeClient::BridgeFailure>(&outcome)) {
        return {{QStringLiteral("content"), QVariantList{textContent(failure->message.toUtf8())}},
                {QStringLiteral("isError"), true}};
    }
    // Indented as the envelope is written: the text is not held apart.
    return textResult(QVariant::fromValue(AnyCodable::IndentedText{std::get<QVariant>(outcome)}));
}

// The reply to a call the app answered with a result written as its writer writes it: the
// result passed on indented, as callResult would give it, without being read. False for any
// other reply, which is then read and written the long way.
bool writePassedOn(const QVariant& id, const AppAnswer& answer, QByteArray& reply) {
    const auto* appReply = std::get_if<BridgeClient::AppReply>(&answer);
    static constexpr QByteArrayView head = R"({"ok":true,"result":)";
    if (!appReply || !appReply->json.startsWith(head) || !appReply->json.endsWith('}')) {
        return false;
    }
    const QByteArrayView result =
        QByteArrayView(appReply->json).sliced(head.size(), appReply->json.size() - head.size() - 1);
    reply.truncate(0);
    // Indenting takes a little room, escaping more only for text that holds escapes.
    reply.reserve(appReply->json.size() + 4096);
    reply.append(R"({"id":)");
    if (!AnyCodable(id).writeJson(reply)) {
        return false;
    }
    reply.append(R"(,"jsonrpc":"2.0","result":{"content":[{"text":")");
    if (!AnyCodable::appendIndentedText(result, reply)) {
        return false;
    }
    reply.append("\",\"type\":\"text\"}]}}\n");
    return true;
}

bool writeAll(int output, const QByteArray& bytes) {
    const char* position = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(output, position, size_t(left));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        position += written;
        left -= written;
    }
    return true;
}

// Writes the envelope compactly into `reply`, in memory already the right size, with its line
// feed; false when it cannot be written.
bool writeEnvelope(const QVariantMap& envelope, QByteArray& reply) {
    const auto size = AnyCodable(envelope).compactSize();
    if (!size) {
        return false;
    }
    reply.truncate(0);
    reply.reserve(*size + 1);
    AnyCodable(envelope).writeJson(reply);
    reply.append('\n');
    return true;
}

// The error answer to the request of that id (null for one whose id cannot be read).
bool writeError(const QVariant& id, qint64 code, const QString& message, QByteArray& reply) {
    return writeEnvelope(
        {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
         {QStringLiteral("id"), id},
         {QStringLiteral("error"),
          QVariantMap{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}},
        reply);
}

// A request's id is a string or a number: MCP takes no null id, which JSON-RPC would.
bool isValidId(const QVariant& id) {
    const int type = id.typeId();
    return type == QMetaType::QString || type == QMetaType::LongLong || type == QMetaType::Double;
}

// The methods this server answers, which a client sends as requests only.
bool isRequestMethod(const QString& method) {
    return method == QLatin1String("initialize") || method == QLatin1String("tools/list") ||
           method == QLatin1String("tools/call") || method == QLatin1String("ping");
}

bool isObject(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap;
}

void handleLine(QByteArrayView line, int output) {
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.isEmpty()) {
        return;
    }
    // Kept from one reply to the next: a large reply's pages are not faulted in afresh.
    static QByteArray reply;
    bool answered = false;
    bool unpairedSurrogates = false;
    try {
        const QVariant message =
            AnyCodable::parse(line, AnyCodable::Strings::qstring, &unpairedSurrogates).value;
        answered = handle(message, unpairedSurrogates, reply);
    } catch (const DecodingError&) {
        answered = writeError(QVariant(), parseError,
                              QStringLiteral("Parse error: that line is not JSON."), reply);
    }
    if (answered) {
        // Nothing can be done about a closed standard output; the loop goes on until its input
        // ends.
        writeAll(output, reply);
    }
}

// The longest message taken, its line feed left out: room for the largest request the app
// takes (1 MiB as the bridge writes it) however a client escapes its text. A longer line is
// answered once it ends, and none of it is kept meanwhile.
constexpr qsizetype maximumMessage = 8 * 1024 * 1024;

void refuseTooLarge(int output) {
    QByteArray reply;
    if (writeError(QVariant(), invalidRequest,
                   QStringLiteral("Invalid Request: that message is too large. A message holds at "
                                  "most 8 MiB (8,388,608 bytes)."),
                   reply)) {
        writeAll(output, reply);
    }
}

}  // namespace

bool handle(const QVariant& message, bool unpairedSurrogates, QByteArray& reply) {
    if (!isObject(message)) {
        return writeError(QVariant(), invalidRequest,
                          QStringLiteral("Invalid Request: a message is one JSON object (batches "
                                         "are not taken)."),
                          reply);
    }
    const QVariantMap request = message.toMap();
    const QVariant methodValue = request.value(QStringLiteral("method"));
    const bool hasId = request.contains(QStringLiteral("id"));
    const QVariant id = request.value(QStringLiteral("id"));
    // A response: this server sends no requests, and a response is never answered.
    if (!request.contains(QStringLiteral("method")) &&
        (request.contains(QStringLiteral("result")) || request.contains(QStringLiteral("error")))) {
        return false;
    }
    if (methodValue.typeId() != QMetaType::QString || (hasId && !isValidId(id)) ||
        request.value(QStringLiteral("jsonrpc")) != QStringLiteral("2.0")) {
        return writeError(
            isValidId(id) ? id : QVariant(), invalidRequest,
            QStringLiteral("Invalid Request: a request has \"jsonrpc\": \"2.0\", a \"method\" "
                           "string and, unless it is a notification, an \"id\" that is a "
                           "string or a number."),
            reply);
    }
    const QString method = methodValue.toString();
    if (!hasId) {
        // A notification is never answered. Those MCP defines ("notifications/initialized",
        // "notifications/cancelled"...) ask nothing of this server; a method that asks for an
        // answer is not run without one, which could otherwise change a drive unseen.
        if (isRequestMethod(method)) {
            static bool logged = false;
            if (!std::exchange(logged, true)) {
                qCWarning(lcAgent, "a %s without an id was not run; later ones go unlogged",
                          qUtf8Printable(method));
            }
        }
        return false;
    }
    if (unpairedSurrogates) {
        return writeError(id, invalidParams,
                          QStringLiteral("Invalid params: a string holds half of a UTF-16 "
                                         "surrogate pair without the other half (such as "
                                         "\\ud800), which is no character."),
                          reply);
    }

    QVariantMap envelope{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                         {QStringLiteral("id"), id}};
    if (method == QLatin1String("initialize")) {
        envelope.insert(
            QStringLiteral("result"),
            QVariantMap{{QStringLiteral("protocolVersion"), QStringLiteral("2024-11-05")},
                        {QStringLiteral("capabilities"),
                         QVariantMap{{QStringLiteral("tools"), QVariantMap()}}},
                        {QStringLiteral("serverInfo"),
                         QVariantMap{{QStringLiteral("name"), QStringLiteral("zephrilon")},
                                     {QStringLiteral("version"), QStringLiteral("1.0.0")}}}});
    } else if (method == QLatin1String("tools/list")) {
        envelope.insert(QStringLiteral("result"),
                        QVariantMap{{QStringLiteral("tools"), AgentProtocol::toolDefinitions()}});
    } else if (method == QLatin1String("tools/call")) {
        const QVariant params = request.value(QStringLiteral("params"));
        const QVariant name = params.toMap().value(QStringLiteral("name"));
        const QVariant arguments = params.toMap().value(QStringLiteral("arguments"));
        if (!isObject(params) || name.typeId() != QMetaType::QString || name.toString().isEmpty() ||
            (arguments.isValid() && !isObject(arguments))) {
            return writeError(id, invalidParams,
                              QStringLiteral("Invalid params: tools/call takes an object with "
                                             "the tool's \"name\" and its \"arguments\" "
                                             "object."),
                              reply);
        }
        // Never an empty name: a request without a tool is the bridge's probe, which runs
        // nothing.
        const AppAnswer answer = BridgeClient::callApp(name.toString(), arguments.toMap());
        if (writePassedOn(id, answer, reply)) {
            return true;
        }
        envelope.insert(QStringLiteral("result"), callResult(answer));
        if (writeEnvelope(envelope, reply)) {
            return true;
        }
        // A result JSON cannot express (a number that is not finite) reads as an empty object.
        envelope.insert(QStringLiteral("result"), textResult(QByteArray("{}")));
    } else if (method == QLatin1String("ping")) {
        // MCP requires an empty result: clients ping to learn whether the server is alive.
        envelope.insert(QStringLiteral("result"), QVariantMap());
    } else {
        return writeError(id, methodNotFound, QStringLiteral("Unknown method ") + method, reply);
    }
    return writeEnvelope(envelope, reply);
}

int run(int input, int output) {
    // Room for a whole reply in the output's buffer, where the system allows it: the reply is
    // handed over at once, and the reader never waits for this process to be scheduled again
    // to pass on the rest.
    if (const int size = int(AgentProtocol::maximumReply);
        ::setsockopt(output, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
        ::fcntl(output, F_SETPIPE_SZ, size);
    }
    QByteArray pending;
    bool overlong = false;  // the line being read is past maximumMessage: its bytes are dropped
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        // Only the new bytes are searched for line ends.
        qsizetype searchFrom = pending.size();
        pending.append(buffer, count);
        qsizetype lineStart = 0;
        for (qsizetype lineFeed; (lineFeed = pending.indexOf('\n', searchFrom)) >= 0;) {
            if (std::exchange(overlong, false) || lineFeed - lineStart > maximumMessage) {
                refuseTooLarge(output);
            } else {
                handleLine(QByteArrayView(pending).sliced(lineStart, lineFeed - lineStart), output);
            }
            lineStart = searchFrom = lineFeed + 1;
        }
        pending.remove(0, lineStart);
        if (pending.size() > maximumMessage) {
            overlong = true;
            pending.clear();
        }
    }
    // A last line without its line feed still counts.
    if (overlong) {
        refuseTooLarge(output);
    } else {
        handleLine(pending, output);
    }
    BridgeClient::closeConnection();
    return 0;
}

}  // namespace zephrilon::McpServer
