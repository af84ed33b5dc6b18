#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace zephrilon {

// The record of the staged files whose changes the drive does not have yet, kept beside them
// ("journal.json" in the staging folder), so that a host started after one that stopped or
// was killed resumes their uploads.
struct UploadJournalEntry {
    QString key;                        // the staging file's name
    QString path;                       // the item's drive path
    std::optional<QString> identifier;  // the drive's item; none for a new file
    QByteArray baseVersion;             // the content version the edit started from
    bool closed = false;  // no longer open for writing: complete as its writer left it

    bool operator==(const UploadJournalEntry&) const = default;
};

namespace UploadJournal {

// The entries of the journal in `folder`; none when it is missing or unreadable.
QList<UploadJournalEntry> read(const QString& folder);
// Replaces the journal: a new file of mode 0600 renamed over the old one, so a reader finds
// the old entries or the new ones whole. It is not synced to disk: it guards against the host
// being killed, as the staged files do, not against the system going down. Throws FileError.
void write(const QString& folder, const QList<UploadJournalEntry>& entries);

}  // namespace UploadJournal
}  // namespace zephrilon
