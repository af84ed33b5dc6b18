#pragma once

#include <QByteArray>
#include <QVariantMap>

// The MCP server's JSON-RPC side: one message per line on standard input, one reply per line on
// standard output, handled strictly in order. It answers the handshake and the tool listing
// itself and forwards every tool call to the app.
namespace zephrilon::McpServer {

// Writes the reply to one message into `reply`, compact and with its line feed, within the
// memory `reply` already holds where it is enough; false for none: notifications and unknown
// methods without an "id" get no answer.
bool handle(const QVariantMap& message, QByteArray& reply);
// Reads messages from `input` until it ends and writes the replies to `output`. Lines may be of
// any length; empty lines, lines that are not JSON, and JSON that is not an object (a batch
// included) are skipped without a reply. Returns the exit status.
int run(int input, int output);

}  // namespace zephrilon::McpServer
