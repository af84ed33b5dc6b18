#pragma once

#include <QProcessEnvironment>
#include <QString>

// Starts the app for the MCP server when it does not answer.
namespace zephrilon::AppLauncher {

// The `zephrilon` beside the running program (never one found on PATH).
QString appPath();
// This program's environment, plus, when they are absent, XDG_RUNTIME_DIR and
// DBUS_SESSION_BUS_ADDRESS of the user's login session (/run/user/<uid> and its "bus" socket,
// used only when the folder is ours with mode 0700): assistant hosts start us with little
// more than HOME and PATH, and the app must reach the same secret store and single-instance
// folder as when the user starts it.
QProcessEnvironment environment();
// Starts the app without waiting for it: detached in a session of its own, with HOME as its
// working folder and standard input, output and error on /dev/null (our standard output is the
// JSON-RPC channel). False when it could not be started at all.
bool start();

}  // namespace zephrilon::AppLauncher
