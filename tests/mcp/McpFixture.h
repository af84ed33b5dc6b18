#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

// What the MCP server's tests share: a copy of zephrilon-mcp in a folder of its own with a test
// `zephrilon` beside it (the server starts the app it finds there), the stand-in for the app's
// agent bridge, and the SDK client script.
namespace zephrilon::fixtures {

// The `zephrilon` beside the copied server.
enum class TestApp {
    standIn,        // the stand-in bridge below, started through a script
    missing,        // no file at all
    notExecutable,  // a file without the execute bit
    exitsAtOnce,    // starts, writes nothing and ends
    real,           // a link to the built app, which runs from its own folder through it
};

class McpBundle {
public:
    explicit McpBundle(TestApp app = TestApp::standIn);
    // Ends every stand-in app still running (by its recorded pid) and removes what it left.
    ~McpBundle();

    McpBundle(const McpBundle&) = delete;
    McpBundle& operator=(const McpBundle&) = delete;

    QString program() const;

    // Runs the SDK client script over the plan (see client.mjs) and returns its report; fails
    // the test when the script does not finish cleanly.
    QJsonObject runClient(const QJsonArray& plan) const;
    // Starts the script without waiting, for clients that run together.
    std::unique_ptr<QProcess> startClient(const QJsonArray& plan) const;
    // How long the servers of the clients started from now on wait for a call's answer, in
    // place of their own 30 s.
    void setCallWait(int milliseconds) { callWait_ = milliseconds; }
    static QJsonObject report(QProcess& client);

    // Starts the stand-in app directly, as a desktop launch would, and waits for its endpoint
    // file.
    void startApp();

private:
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> app_;  // ended with the others, by its pid, before it is dropped
    std::optional<int> callWait_;
};

// The stand-in for the app's agent bridge, a test double while the app's own bridge is not
// there: a test entry of this executable that takes part in the single-instance hand-over like
// the app, listens on 127.0.0.1, writes "agent.json" with a token of its own and answers each
// request by its tool:
//   none ("")         {"ok":true}, the app's answer to the MCP server's probe
//   "drive_status"    {"ok":true,"result":{"drives":[]}}
//   "echo"            the tool and the arguments that arrived, as the result
//   "reply_of_size"   a reply of exactly arguments.size bytes, its line feed included, whose
//                     result is {"text":"aaa…"}
//   "cut_short"       part of a reply, then the connection closes
//   "then_close"      {"ok":true}, then the connection closes
//   "bare_line_feed", "not_an_object", "no_result", "silent_refusal": replies of those shapes
//   "never_answers"   nothing
//   any other         {"ok":false,"error":"The stand-in has no tool <name>."}
// and "Malformed request." or "Not authorised." as the app's bridge does. It records each launch,
// each connection it accepts and each request it reads under HOME.
namespace StandIn {

// Every launch: {"pid","role" ("primary" or "handedOver"),"startTime","cwd","session","stdio"
// (the targets of descriptors 0 to 2),"environment" (HOME, XDG_RUNTIME_DIR,
// DBUS_SESSION_BUS_ADDRESS)}.
QList<QJsonObject> launches();
// Every request as it arrived, decoded; a malformed one as {"malformed":true}.
QList<QJsonObject> requests();
// The tools of the requests, in order.
QStringList requestedTools();
// How many connections the stand-ins accepted.
qsizetype connections();
// The reply of "reply_of_size" for a text of `size` bytes has this many bytes more.
qsizetype replyOverhead();
// Ends the stand-in apps that are still running.
void endAll();

}  // namespace StandIn

// The text content of a reported call step.
QString callText(const QJsonValue& step);

// A listener of the user "nobody" on a free loopback port, named in "agent.json" as if it were
// the app's bridge: the server must try it and send it nothing. Only root can start one.
class Squatter {
public:
    // Starts the listener and writes the endpoint file; fails the test when it does not listen.
    Squatter();
    // Ends the listener if it still runs.
    ~Squatter();
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    bool isListening() const { return listening_; }
    // Ends the listener and checks that a connection reached it and that no byte did.
    void expectTriedAndSentNothing();

private:
    std::unique_ptr<QProcess> listener_;
    bool listening_ = false;
};

}  // namespace zephrilon::fixtures
