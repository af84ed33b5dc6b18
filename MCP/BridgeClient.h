#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <variant>

#include "Shared/Agent/AgentEndpoint.h"

// The MCP server's side of the agent bridge: finds the app through its endpoint file, probes it,
// starts it when it does not answer, and forwards tool calls. Every function blocks until it
// is done.
namespace zephrilon::BridgeClient {

// Why a call could not be completed, in a sentence for the assistant.
struct BridgeFailure {
    QString message;
};

// The app's reply to a call as it came: compact JSON, without its line feed.
struct AppReply {
    QByteArray json;
};

// What a call gets from the app: its reply, or why there is none.
using AppAnswer = std::variant<AppReply, BridgeFailure>;

// A tool's result (any JSON value, as AnyCodable holds it, its strings in UTF-8), or why there
// is none.
using CallOutcome = std::variant<QVariant, BridgeFailure>;

// Whether the app answers a probe (a request that names no tool) at the endpoint within 3 s.
// Any reply counts, a refusal included.
bool reachable(const AgentEndpoint& endpoint);
// An endpoint at which the app answers: the current one, or, after starting the app, the one
// it writes within `timeoutSeconds`. None when the app cannot be started or does not answer.
std::optional<AgentEndpoint> waitForApp(int timeoutSeconds);
// Runs the tool in the app, starting the app when needed, and gives the app's reply, or the
// sentence this side has for not getting one.
AppAnswer callApp(const QString& tool, const QVariantMap& arguments);
// A reply's "result", or the sentence the app or this side has for the failure.
CallOutcome interpret(const AppReply& reply);
// Closes the connection that calls keep open between them, if there is one.
void closeConnection();

}  // namespace zephrilon::BridgeClient
