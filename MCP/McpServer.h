#pragma once

#include <QByteArray>
#include <QVariant>

// The MCP server's JSON-RPC side: one message per line on standard input, one reply per line on
// standard output, handled strictly in order. It answers the handshake and the tool listing
// itself and forwards every tool call to the app.
namespace zephrilon::McpServer {

// Writes the reply to one message, as JSON-RPC 2.0 answers it, into `reply`, compact and with
// its line feed, within the memory `reply` already holds where it is enough; false for none:
// notifications (requests without an id, which are not run either), and responses, get no
// answer. A message that is not a request object gets
// -32600 with a null id; one with a string that held half a surrogate pair
// (`unpairedSurrogates`, read by AnyCodable::parse), or a tool call without a tool's name or with
// arguments that are not an object, -32602 with its id.
bool handle(const QVariant& message, bool unpairedSurrogates, QByteArray& reply);
// Reads messages from `input` until it ends and writes the replies to `output`. Lines may be of
// any length; empty lines are skipped, and a line that is not JSON gets -32700 with a null id.
// Returns the exit status.
int run(int input, int output);

}  // namespace zephrilon::McpServer
