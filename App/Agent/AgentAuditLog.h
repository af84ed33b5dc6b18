#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace zephrilon {

// One line of the assistant activity log.
struct AgentAuditEntry {
    QUuid id;
    QDateTime date;
    QString tool;                  // the tool's name, or "undo"
    std::optional<QString> drive;  // the drive concerned, as the recording tool names it
    QString detail;                // what was asked and what happened
    bool allowed = false;          // false when the call was refused or failed

    bool operator==(const AgentAuditEntry&) const = default;

    // "<tool> on <drive> — <detail>", without the " on " part when there is no drive.
    QString summary() const;
};

// The assistant activity log, newest first. Kept in the container's "agent-audit.json".
struct AgentAuditLog {
    static constexpr qsizetype capacity = 200;
    static constexpr const char* fileName = "agent-audit.json";

    QList<AgentAuditEntry> entries;

    bool operator==(const AgentAuditLog&) const = default;

    // The log with `entry` first and only the newest `capacity` entries kept.
    AgentAuditLog recording(const AgentAuditEntry& entry) const;

    // {"entries":[…]}, compact; an entry without a drive has no "drive" key.
    QByteArray encode() const;
    // Every key but "drive" required; throws DecodingError. Loads whole, however long.
    static AgentAuditLog decode(const QByteArray& bytes);
    // The container's file; nothing when it is missing, unreadable or does not decode.
    static std::optional<AgentAuditLog> load();
    // Rewrites the container's file; failures are silent.
    void persist() const;
};

}  // namespace zephrilon
