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
    // Whether the entry records a refusal or a failure, or a change to a drive (a write or a
    // transfer that was not a dry run, or an undo), rather than a look at the drives.
    bool isChangeOrRefusal() const;
};

// The assistant activity log, newest first. Kept in the container's "agent-audit.json".
// Changes and refusals are kept apart from reads: each kind keeps its own newest `capacity`
// entries, so that however many cheap calls an assistant makes, they never push a change out.
struct AgentAuditLog {
    static constexpr qsizetype capacity = 200;
    static constexpr const char* fileName = "agent-audit.json";

    QList<AgentAuditEntry> entries;

    bool operator==(const AgentAuditLog&) const = default;

    // The log with `entry` first and only the newest `capacity` entries of each kind kept.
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
