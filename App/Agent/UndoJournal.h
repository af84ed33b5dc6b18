#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace zephrilon {

// One change an assistant made to a drive, which the user can reverse.
struct UndoEntry {
    enum class Action { wrote, moved, copied };
    static constexpr std::array<Action, 3> allActions{Action::wrote, Action::moved, Action::copied};
    // "wrote", "moved", "copied"
    static QString rawValue(Action action);
    // Matched exactly, case included.
    static std::optional<Action> actionFromRawValue(const QString& rawValue);

    QString id;  // a UUID's canonical text
    Action action = Action::wrote;
    QDateTime date;
    QString tool;         // "write_file" or "transfer_file"
    QString drive;        // the display name of the drive the file is on after the change
    QString driveDomain;  // that drive's domain identifier
    QString path;         // the file's path on that drive after the change
    std::optional<QString> sourceDrive;   // transfers: the drive the file came from
    std::optional<QString> sourceDomain;  // transfers: its domain identifier
    std::optional<QString> sourcePath;    // transfers: the file's path there
    std::optional<QString> backupFile;    // writes over a file: the backup's file name
    bool createdFile = false;             // writes: there was no file before, so undoing deletes it
    bool undone = false;
    // What the change left at `path`, so that undo can tell whether the file changed since: its
    // size and modification time as the drive gave them right after the change, and for a write
    // the MD5 of the bytes written (lower-case hex). Absent when the drive could not be asked.
    std::optional<qint64> leftSize;
    std::optional<QDateTime> leftModified;
    std::optional<QString> leftMD5;
    // A write under way: the temporary name beside `path` that its bytes go to before they move
    // over the file. Recorded before the write begins and cleared once it is complete; an entry
    // that still has it after a crash is settled at the next start (AppModel).
    std::optional<QString> temporaryPath;

    bool operator==(const UndoEntry&) const = default;

    // What the change was, e.g. "Moved a.txt from Work to Home".
    QString summary() const;
    // What undoing it will do, e.g. "Move it back to Work".
    QString reversal() const;
};

// The reversible changes assistants made, newest first. Kept in the container's
// "agent-undo.json"; the previous contents of replaced files lie in its "undo" folder.
struct UndoJournal {
    static constexpr qsizetype capacity = 100;
    static constexpr const char* fileName = "agent-undo.json";
    static constexpr const char* backupFolderName = "undo";

    QList<UndoEntry> entries;

    bool operator==(const UndoJournal&) const = default;

    // The entries not yet undone, newest first, less writes still under way.
    QList<UndoEntry> reversible() const;
    // Marks the first entry with that id undone; an unknown id changes nothing.
    void markUndone(const QString& id);
    // Puts `entry` in place of the first entry with its id; an unknown id changes nothing.
    void replace(const UndoEntry& entry);
    // Drops the first entry with that id; an unknown id changes nothing.
    void remove(const QString& id);
    // The journal with `entry` first and only the newest `capacity` entries kept, undone or not.
    UndoJournal recording(const UndoEntry& entry) const;

    // {"entries":[…]}, compact; absent optional values have no key.
    QByteArray encode() const;
    // Every key of an entry but the eight optional ones required, actions matched exactly: an
    // entry that does not decode is left out (and logged), the others kept. Throws
    // DecodingError when the bytes are not an object with an "entries" array.
    static UndoJournal decode(const QByteArray& bytes);
    // The container's file; nothing when it is missing or unreadable, or when it does not
    // decode at all, in which case it is set aside first (AgentFiles::setAside).
    static std::optional<UndoJournal> load();
    // Rewrites the container's file; failures are silent.
    void persist() const;

    // Saves a file's previous bytes as "<UUID>.bak" in the container's "undo" folder (made with
    // mode 0700; the file has mode 0600 from its creation) and returns that name; nothing when
    // there is no container or the backup cannot be written.
    static std::optional<QString> writeBackup(const QByteArray& bytes);
    // The bytes of the backup of that name; nothing when it cannot be read.
    static std::optional<QByteArray> readBackup(const QString& name);
    // Deletes the backup of that name, which no entry needs any more.
    static void removeBackup(const QString& name);
};

}  // namespace zephrilon
