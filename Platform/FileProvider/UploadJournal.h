#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace zephrilon {

struct UploadJournalEntry {
    QString key;                        // the staging file's name
    QString path;                       // the item's drive path
    std::optional<QString> identifier;  // the drive's item; none for a new file
    QByteArray baseVersion;             // the content version the edit started from
    bool closed = false;  // no longer open for writing: complete as its writer left it

    bool operator==(const UploadJournalEntry&) const = default;
};

// The record of the staged files whose changes the drive does not have yet, kept beside them
// ("journal.json" in the staging folder, mode 0600), so that a host started after one that
// stopped or was killed resumes their uploads.
//
// Every change is one line appended to the file (a JSON object: an entry, or the removal of
// one), so a change costs one write and no new file; the entries are what the lines give when
// read in order. Once the lines far outnumber the entries, the file is rewritten with the
// entries alone (emptied when there are none). Nothing is synced to disk: it guards against the
// host being killed, as the staged files do, not against the system going down. A line cut
// short by a crash is skipped when read.
class UploadJournal {
public:
    // Opens the journal in `folder`, which must exist, and reads what an earlier host left
    // (nothing when it is missing or unreadable).
    explicit UploadJournal(QString folder);
    ~UploadJournal();
    UploadJournal(const UploadJournal&) = delete;
    UploadJournal& operator=(const UploadJournal&) = delete;

    // By key.
    const QHash<QString, UploadJournalEntry>& entries() const { return entries_; }

    // Notes an entry, new or changed; nothing is written when it is noted as it is. Throws
    // FileError; the entry counts as noted all the same, and the next change rewrites the file.
    void put(const UploadJournalEntry& entry);
    // Removes the entry of `key`, if any. Throws FileError, as put does.
    void remove(const QString& key);
    // Rewrites the file with the entries alone. Throws FileError.
    void compact();

private:
    void append(const QByteArray& line);
    // Throw FileError; the next change rewrites the file.
    [[noreturn]] void fail(const QString& reason);
    [[noreturn]] void failWithErrno();

    QString path_;
    QHash<QString, UploadJournalEntry> entries_;
    int descriptor_ = -1;   // open for appending; -1 until the first line
    qint64 lines_ = 0;      // in the file
    bool damaged_ = false;  // a line may be missing or cut short: rewrite before appending
};

}  // namespace zephrilon
