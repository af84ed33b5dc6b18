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

    // The most characters a detail or a drive keeps: what an assistant sends can be long.
    static constexpr qsizetype maximumText = 500;

    bool operator==(const AgentAuditEntry&) const = default;

    // "<tool> on <drive> — <detail>", without the " on " part when there is no drive.
    QString summary() const;

    // What the entry records: a change to a drive (a write or a transfer that was not a dry
    // run, or an undo, that went through), a refusal or a failure, or a look at the drives.
    enum class Kind { change, refusal, look };
    Kind kind() const;

    // The entry with its detail and drive cut to `maximumText` characters, an ellipsis last.
    AgentAuditEntry bounded() const;
};

// The assistant activity log, newest first. Kept in the container's "agent-audit.json".
// Each kind of entry keeps its own newest `capacity` entries, so that however many cheap or
// failed calls an assistant makes, they never push a change out.
struct AgentAuditLog {
    static constexpr qsizetype capacity = 200;
    static constexpr const char* fileName = "agent-audit.json";

    QList<AgentAuditEntry> entries;

    bool operator==(const AgentAuditLog&) const = default;

    // The log with `entry` first and only the newest `capacity` entries of each kind kept.
    AgentAuditLog recording(const AgentAuditEntry& entry) const;

    // {"entries":[…]}, compact; an entry without a drive has no "drive" key.
    QByteArray encode() const;
    // Every key of an entry but "drive" required: an entry that does not decode is left out
    // (and logged), the others kept, however many. Throws DecodingError when the bytes are not
    // an object with an "entries" array.
    static AgentAuditLog decode(const QByteArray& bytes);
    // The container's file, with the entries its journal recorded since (AgentAuditJournal);
    // nothing when the file is missing or unreadable. A file that does not decode at all is set
    // aside (AgentFiles::setAside), and the log is then what its journal recorded, if anything.
    static std::optional<AgentAuditLog> load();
    // Rewrites the container's file; gives the bytes written, nothing when it failed.
    std::optional<QByteArray> persist() const;
};

// The entries recorded since the log file was last written whole, each synced to disk before
// its call is answered, in the container's "agent-audit.journal" (mode 0600). An entry costs
// one small write into a file whose blocks are already on disk, where rewriting the log costs
// every entry's encoding and a new file. The journal names the log file it follows by a digest
// of its bytes, and each line carries a digest of itself and that one, so a journal whose log
// was replaced, and a line cut short by a crash, are ignored; the log reads them back in load().
class AgentAuditJournal {
public:
    static constexpr const char* fileName = "agent-audit.journal";
    // The journal's fixed size: about 200 entries of a few hundred bytes.
    static constexpr qsizetype size = 64 * 1024;

    AgentAuditJournal() = default;
    AgentAuditJournal(const AgentAuditJournal&) = delete;
    AgentAuditJournal& operator=(const AgentAuditJournal&) = delete;
    ~AgentAuditJournal();

    // Records the entry and syncs it; false when there is no journal for the log on disk, no
    // room is left or the write fails: the caller then writes the whole log.
    bool append(const AgentAuditEntry& entry);
    // Starts an empty journal after the log was written whole as `log`.
    void restart(const QByteArray& log);
    // Takes no more entries, until the next restart: the log on disk is not the one in memory.
    void close();

    // `log` (decoded from `logBytes`) with the entries of `journal` recorded on it in order,
    // when the journal follows those bytes.
    static AgentAuditLog replay(AgentAuditLog log, const QByteArray& logBytes,
                                const QByteArray& journal);

private:
    int descriptor_ = -1;
    QString path_;     // the journal's file, in the container of the log it follows
    qint64 end_ = 0;   // where the next line goes
    QByteArray base_;  // the digest of the log the journal follows
};

}  // namespace zephrilon
