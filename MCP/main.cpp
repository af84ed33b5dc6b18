// zephrilon-mcp: the MCP server an AI assistant starts. It speaks JSON-RPC on standard input
// and output, one message per line, and forwards tool calls to the app over the agent bridge.
// Nothing but replies ever reaches standard output.

#include <unistd.h>
#include <QCoreApplication>
#include <csignal>

#include "MCP/McpServer.h"
#include "Platform/Core/Logging.h"

int main(int argc, char* argv[]) {
    // A host that closes our output must not end us in the middle of a call.
    std::signal(SIGPIPE, SIG_IGN);
    // What the app and the assistant send may reach the log: none of it forges a line there.
    zephrilon::Logging::installEscaping();
    const QCoreApplication app(argc, argv);
    return zephrilon::McpServer::run(STDIN_FILENO, STDOUT_FILENO);
}
