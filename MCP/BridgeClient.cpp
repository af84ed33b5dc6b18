#include "MCP/BridgeClient.h"

#include <QDeadlineTimer>
#include <QThread>

#include "MCP/AppLauncher.h"
#include "MCP/BridgeConnection.h"
#include "Platform/Core/DecodingError.h"
#include "Shared/Agent/AgentProtocol.h"
#include "Shared/Agent/AgentProtocolTools.h"

namespace zephrilon::BridgeClient {

namespace {

constexpr int probeMilliseconds = 3000;
constexpr int callMilliseconds = 30000;
// Sets the wait for a call's answer, in milliseconds, in place of callMilliseconds: for tests,
// which cannot wait for half a minute.
const char* const callWaitVariable = "ZEPHRILON_MCP_CALL_MILLISECONDS";
constexpr int startSeconds = 20;
constexpr int retryMilliseconds = 400;

const char* const notStarted =
    "Zephrilon could not be started. Open it once from your applications menu, then try again.";
const char* const unreadable = "Zephrilon sent an unreadable reply.";

std::optional<quint16> tcpPort(qint64 port) {
    if (port < 0 || port > 65535) {
        return std::nullopt;
    }
    return quint16(port);
}

std::optional<QByteArray> request(const AgentEndpoint& endpoint, const QString& tool,
                                  const QVariantMap& arguments) {
    AgentProtocol::Request request{endpoint.version, endpoint.token, tool, {}};
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        request.arguments.insert(argument.key(), AnyCodable(argument.value()));
    }
    return request.encode();
}

// How long a call waits for the app's answer.
int callWait() {
    bool valid = false;
    const int milliseconds = qEnvironmentVariableIntValue(callWaitVariable, &valid);
    return valid && milliseconds > 0 ? milliseconds : callMilliseconds;
}

// The connection of the last exchange that went well, kept for the next call: the program
// talks to one app, one call at a time.
std::optional<BridgeConnection> kept;

BridgeConnection& connectionTo(quint16 port) {
    if (!kept || kept->port() != port) {
        kept.emplace(port);
    }
    return *kept;
}

}  // namespace

bool reachable(const AgentEndpoint& endpoint) {
    const auto port = tcpPort(endpoint.port);
    // A request naming no tool: the app answers it without running or auditing anything.
    const auto probe = request(endpoint, QString(), {});
    if (!port || !probe) {
        return false;
    }
    const QDeadlineTimer deadline(probeMilliseconds);
    BridgeConnection& connection = connectionTo(*port);
    const BridgeConnection::Exchange exchange = connection.exchange(*probe, deadline);
    // The app closes a connection that stays idle: the probe, which changes nothing, is sent
    // again on a new one.
    if (!exchange.answered && exchange.reused) {
        return connection.exchange(*probe, deadline).answered;
    }
    return exchange.answered;
}

std::optional<AgentEndpoint> waitForApp(int timeoutSeconds) {
    auto endpoint = AgentEndpoint::load();
    if (endpoint && reachable(*endpoint)) {
        return endpoint;
    }
    if (!AppLauncher::start()) {
        return std::nullopt;
    }
    const QDeadlineTimer deadline(timeoutSeconds * 1000);
    while (!deadline.hasExpired()) {
        // The app writes a fresh port and token once its listener is ready.
        endpoint = AgentEndpoint::load();
        if (endpoint && reachable(*endpoint)) {
            return endpoint;
        }
        QThread::msleep(retryMilliseconds);
    }
    return std::nullopt;
}

AppAnswer callApp(const QString& tool, const QVariantMap& arguments) {
    const auto endpoint = waitForApp(startSeconds);
    if (!endpoint) {
        return BridgeFailure{QString::fromLatin1(notStarted)};
    }
    const auto bytes = request(*endpoint, tool, arguments);
    if (!bytes) {
        return BridgeFailure{QStringLiteral("Could not encode the request.")};
    }
    // The probe has just been answered on this connection: the call follows on it.
    const BridgeConnection::Exchange exchange =
        connectionTo(quint16(endpoint->port)).exchange(*bytes, QDeadlineTimer(callWait()));
    if (exchange.reply) {
        return AppReply{*exchange.reply};
    }
    if (exchange.timedOut) {
        // The app goes on with a change it was asked for after this side stops waiting.
        return BridgeFailure{AgentProtocol::changesFiles(tool)
                                 ? AgentProtocol::changeUnderWayText()
                                 : QStringLiteral("No response from Zephrilon.")};
    }
    if (exchange.ended) {
        return BridgeFailure{QStringLiteral(
            "Zephrilon stopped before answering. Any change this call asked for may or may not "
            "have been made.")};
    }
    return BridgeFailure{QString::fromLatin1(unreadable)};
}

CallOutcome interpret(const AppReply& reply) {
    QVariantMap object;
    try {
        // The result is only written out again: its strings stay in UTF-8.
        const QVariant value = AnyCodable::parse(reply.json, AnyCodable::Strings::utf8).value;
        if (value.typeId() != QMetaType::QVariantMap) {
            return BridgeFailure{QString::fromLatin1(unreadable)};
        }
        object = value.toMap();
    } catch (const DecodingError&) {
        return BridgeFailure{QString::fromLatin1(unreadable)};
    }
    const QVariant ok = object.value(QStringLiteral("ok"));
    if (ok.typeId() == QMetaType::Bool && ok.toBool()) {
        const auto result = object.constFind(QStringLiteral("result"));
        return result == object.constEnd() ? QVariant(QVariantMap()) : *result;
    }
    const QVariant error = object.value(QStringLiteral("error"));
    if (error.typeId() == QMetaType::QByteArray) {
        return BridgeFailure{QString::fromUtf8(error.toByteArray())};
    }
    return BridgeFailure{QStringLiteral("Zephrilon refused the request.")};
}

void closeConnection() {
    kept.reset();
}

}  // namespace zephrilon::BridgeClient
