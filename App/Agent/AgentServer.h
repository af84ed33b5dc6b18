#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "App/Agent/AgentFrameReader.h"

class QTcpServer;

namespace zephrilon {

class AppModel;

// The loopback bridge through which assistants reach the app: a TCP listener on 127.0.0.1 at a
// port the system picks, announced with a per-run token in "agent.json". Each request is one
// JSON object; it is checked (it decodes, carries the token, speaks version 1, the model is
// there) and handed to the assistant tools, and the reply goes back as one line of JSON on the
// same connection. Connections of other users are closed unread, as are connections beyond
// `maximumConnections`, connections that send no complete request within `requestTimeout()` and
// connections that send no byte at all within `silenceLimit` (of their start, or of a reply).
// Refused connections of other users are logged at most once each `refusalLogInterval()`, the
// first at once and those that follow within the interval as one count at its end.
// A request that names no tool is the MCP server's probe, answered "ok" without running anything.
//
// Creating the bridge has no side effects. The model owns it; it holds the model weakly.
class AgentServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(std::optional<quint16> port READ port NOTIFY portChanged)
public:
    static constexpr int maximumConnections = 32;
    static constexpr std::chrono::milliseconds silenceLimit{2000};

    explicit AgentServer(QObject* parent = nullptr);
    ~AgentServer() override;

    // Links the model (every call, each start-up makes one) and opens the listener unless one
    // exists: a new token, a listener on 127.0.0.1, and "agent.json" written once it listens.
    // A listener that cannot be created is logged and left for a later call to try again.
    // Never fails to its caller.
    void start(AppModel& model);

    AppModel* model() const;
    // True while the listener accepts connections; a listener that fails later stays down for
    // the rest of the run.
    bool isListening() const { return isListening_; }
    std::optional<quint16> port() const { return port_; }

    // ~/.local/share/Zephrilon/agent.json, where the MCP server looks for the port and token.
    static QString endpointFileURL();

    // How long a connection may wait with no complete request before it is closed: 30 s,
    // lowered by tests. Applies to connections accepted after it is set.
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeout(std::chrono::milliseconds timeout);

    // How often refusals of other users' connections may be logged: once a minute, lowered by
    // tests. Applies from the next refusal logged.
    static std::chrono::milliseconds refusalLogInterval();
    static void setRefusalLogInterval(std::chrono::milliseconds interval);

signals:
    void isListeningChanged();
    void portChanged();

private:
    void becameReady();
    void wentDown();
    // Rewrites "agent.json" (folder 0700, file 0600 from its creation); failures are ignored.
    void writeEndpointFile() const;
    void accept(int descriptor);
    // Logs a refused connection of another user, or counts it while a line was logged less than
    // an interval ago.
    void noteRefusedUser();
    void reportRefusedUsers();
    // The reply to one request, line feed included; the line feed alone when the reply cannot
    // be encoded.
    QCoro::Task<QByteArray> respond(AgentFrameReader::Frame frame);

    QPointer<AppModel> model_;
    std::unique_ptr<QTcpServer> listener_;
    QString token_;
    bool isListening_ = false;
    std::optional<quint16> port_;
    int connections_ = 0;  // open connections
    QTimer refusalLog_;    // runs for an interval after each line about refused users
    int unreported_ = 0;   // refusals of other users since that line
    // The memory of the last reply, written into again once no connection holds it: a reply of
    // some megabytes in fresh memory spends most of its time faulting the pages in.
    QByteArray replyBuffer_;
};

}  // namespace zephrilon
