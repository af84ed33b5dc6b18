#include "MCP/McpServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "MCP/BridgeClient.h"
#include "Platform/Core/DecodingError.h"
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

// Runs the tool a "tools/call" names in the app.
AppAnswer callTool(const QVariantMap& message) {
    const QVariant params = message.value(QStringLiteral("params"));
    const QVariantMap call =
        params.typeId() == QMetaType::QVariantMap ? params.toMap() : QVariantMap();
    const QVariant name = call.value(QStringLiteral("name"));
    const QVariant arguments = call.value(QStringLiteral("arguments"));
    const QString tool = name.typeId() == QMetaType::QString ? name.toString() : QString();
    // A request without a tool is the bridge's probe, which runs nothing: never forwarded.
    if (tool.isEmpty()) {
        return BridgeClient::BridgeFailure{QStringLiteral("A tool name is required.")};
    }
    return BridgeClient::callApp(
        tool, arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap());
}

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

void handleLine(QByteArrayView line, int output) {
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (line.isEmpty()) {
        return;
    }
    QVariant message;
    try {
        message = AnyCodable::parse(line).value;
    } catch (const DecodingError&) {
        return;
    }
    if (message.typeId() != QMetaType::QVariantMap) {
        return;
    }
    // Kept from one reply to the next: a large reply's pages are not faulted in afresh.
    static QByteArray reply;
    if (handle(message.toMap(), reply)) {
        // Nothing can be done about a closed standard output; the loop goes on until its input
        // ends.
        writeAll(output, reply);
    }
}

}  // namespace

bool handle(const QVariantMap& message, QByteArray& reply) {
    const QVariant methodValue = message.value(QStringLiteral("method"));
    const QString method =
        methodValue.typeId() == QMetaType::QString ? methodValue.toString() : QString();
    const bool hasId = message.contains(QStringLiteral("id"));

    QVariantMap envelope{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                         {QStringLiteral("id"), message.value(QStringLiteral("id"))}};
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
        const AppAnswer answer = callTool(message);
        if (writePassedOn(message.value(QStringLiteral("id")), answer, reply)) {
            return true;
        }
        envelope.insert(QStringLiteral("result"), callResult(answer));
    } else if (!hasId) {
        return false;  // a notification
    } else if (method == QLatin1String("ping")) {
        // MCP requires an empty result: clients ping to learn whether the server is alive.
        envelope.insert(QStringLiteral("result"), QVariantMap());
    } else {
        envelope.insert(
            QStringLiteral("error"),
            QVariantMap{{QStringLiteral("code"), qint64(-32601)},
                        {QStringLiteral("message"), QStringLiteral("Unknown method ") + method}});
    }
    auto size = AnyCodable(envelope).compactSize();
    if (!size && method == QLatin1String("tools/call")) {
        // A result JSON cannot express (a number that is not finite) reads as an empty object.
        envelope.insert(QStringLiteral("result"), textResult(QByteArray("{}")));
        size = AnyCodable(envelope).compactSize();
    }
    if (!size) {
        return false;
    }
    // Written once into memory already the right size, with room for the line feed.
    reply.truncate(0);
    reply.reserve(*size + 1);
    AnyCodable(envelope).writeJson(reply);
    reply.append('\n');
    return true;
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
            handleLine(QByteArrayView(pending).sliced(lineStart, lineFeed - lineStart), output);
            lineStart = searchFrom = lineFeed + 1;
        }
        pending.remove(0, lineStart);
    }
    // A last line without its line feed still counts.
    handleLine(pending, output);
    BridgeClient::closeConnection();
    return 0;
}

}  // namespace zephrilon::McpServer
