#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace zephrilon {

// The agent bridge's endpoint file "agent.json": the port the app listens on at 127.0.0.1 and
// the token every request must carry. The app rewrites it each time its listener is ready and
// never deletes it; the MCP server reads it to reach the app.
struct AgentEndpoint {
    qint64 version = 1;
    qint64 port = 0;
    QString token;

    bool operator==(const AgentEndpoint&) const = default;

    // Compact JSON {"version":…,"port":…,"token":…}.
    QByteArray encode() const;
    // Every key required with its JSON type, other keys ignored; throws DecodingError.
    static AgentEndpoint decode(const QByteArray& bytes);
    // Nothing when the file is missing, unreadable or does not decode.
    static std::optional<AgentEndpoint> read(const QString& path);
    // The file at fileURL(), read as above.
    static std::optional<AgentEndpoint> load();
    // Creates the folder (mode 0700) when missing and replaces the file atomically, with mode
    // 0600 from its creation. Throws AtomicFileError.
    void write(const QString& path) const;

    // ~/.local/share/Zephrilon/agent.json, from HOME alone (assistant hosts start the MCP
    // server with little more than HOME); empty when there is no usable home.
    static QString fileURL();
};

}  // namespace zephrilon
