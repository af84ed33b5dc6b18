#pragma once

#include <time.h>
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>

#include "FileProvider/Host/ContentCache.h"
#include "Platform/FileProvider/UploadJournal.h"

namespace zephrilon {

// A file's content as it was changed in the mount, held in a file of the staging folder until
// the drive has it. Reads of the file come from here while it is staged. A file opened only for
// writing is held "hollow" until its first change: the handles that may write are counted, and
// nothing of its content is fetched or copied (`touch` opens the file it sets the time of). A
// time set on a file nobody writes is held hollow too, until it is sent.
struct StagedFile {
    QString key;          // the staging file's name
    QString path;         // the staging file
    ReopenableFile file;  // open while it is read or written
    qint64 size = 0;
    std::optional<timespec> modified;   // the last change; none: the item's own time
    std::optional<QString> identifier;  // the drive's item; none for a file not uploaded yet
    QByteArray baseVersion;             // the item's content version when staging began
    QString drivePath;                  // where it was last seen, for the journal and the log
    bool unsent = false;                // holds changes the drive does not have
    bool failed = false;                // its last upload failed
    // An attempt to send it ended without its outcome (it failed, or the host that made it
    // ended): the drive may hold its content already.
    bool mayHaveLanded = false;
    // Once the content changes after such an attempt: a copy of the content that attempt sent
    // ("<key>.sent" beside the staging file), to find out from the drive whether it landed.
    QString unconfirmed;
    int writers = 0;  // open handles that may write
    // Held for writers that changed nothing yet, or for a time set that is not on the drive yet:
    // no staging file, no journal entry; the file's content is the drive's.
    bool hollow = false;
    // A time set while it is held hollow (`modified`), sent once no writer holds it.
    bool timeUnsent = false;
    // A failed upload is tried again after this long, doubling up to a limit.
    std::chrono::milliseconds retryDelay{0};
    bool retryScheduled = false;  // for a hollow hold: a send of its time
};

// The domain's staging folder (0700; every file 0600 from its creation): one staged file per
// inode, and the journal of those with unsent changes. Loop thread only.
class Staging {
public:
    using Inode = quint64;

    // How long content kept in "partial/" stays there.
    static constexpr int partialKeepDays = 30;
    // The drive's recovered content, "partial/" of its staging folder: what may never have
    // reached the drive, kept for the user to look at.
    static QString recoveredFolder(const QString& stagingFolder);

    explicit Staging(QString folder);

    // What an earlier host left: the journal's entries of closed files, whose uploads resume.
    // Content that was still open for writing when that host ended (an entry not closed, or a
    // staged file the journal does not name) may be partial: it is moved to "partial/" and
    // logged, never uploaded, and removed (logged), with everything else kept there, by the first
    // host started 30 days later.
    QList<UploadJournalEntry> recover();

    StagedFile* find(Inode inode);
    const StagedFile* find(Inode inode) const;
    // Starts staging the inode's content: empty, or a copy of the bytes `from` holds (the whole
    // content, from offset 0), in place of a hollow hold, whose writers it keeps. Throws
    // FileSystemError.
    StagedFile& begin(Inode inode, std::optional<QString> identifier, QByteArray baseVersion,
                      QString drivePath, const CachedSpan* from = nullptr);
    // Holds the inode hollow for a writer that has changed nothing yet, opened on the content
    // version `baseVersion`.
    StagedFile& hold(Inode inode, QByteArray baseVersion);
    // Gives the inode the staged file of a recovered journal entry, with its changes unsent.
    // Throws FileSystemError.
    StagedFile& resume(Inode inode, const UploadJournalEntry& entry);

    // Change the staged content, and note it in the journal as open for writing. Throw
    // FileSystemError with the system's errno (ENOSPC...).
    void write(StagedFile& staged, const char* data, qint64 size, qint64 offset);
    void truncate(StagedFile& staged, qint64 size);
    // Gives the staged content a modification time, which its upload carries to the drive.
    void setTime(StagedFile& staged, const timespec& time);
    // The drive's answer settled what the attempt whose outcome was unknown did: its copy goes.
    void confirm(StagedFile& staged);

    // Notes the file's unsent changes in the journal; `closed`: no writer holds it any more.
    void record(const StagedFile& staged, bool closed);
    // The drive has the file's changes: its journal entry goes.
    void forget(const StagedFile& staged);
    // Ends the inode's staging and removes its file and journal entry.
    void drop(Inode inode);
    // Ends the inode's staging without an upload: its file is moved into the recovered content.
    // Returns where it went; empty when it could not be moved (the next host moves it).
    QString setAside(Inode inode);
    // Ends the inode's staging without removing its file, which becomes the caller's.
    std::optional<StagedFile> take(Inode inode);

    QList<Inode> inodes() const;

private:
    // Moves the staging file `key` into the recovered content; returns where it went, empty
    // when it could not be moved.
    QString keepAside(const QString& key);
    StagedFile& add(Inode inode, const QString& key, const std::shared_ptr<CacheFile>& opened);
    // Before the content changes after an attempt whose outcome is unknown: keeps a copy of what
    // that attempt sent (its bytes and time), once. Throws FileSystemError.
    void keepUnconfirmed(StagedFile& staged);
    // Runs a change of the journal; a failure to write it is logged.
    template <typename Change>
    void writeJournal(Change&& change);

    QString folder_;
    std::unordered_map<Inode, StagedFile> files_;  // elements stay in place as it grows
    UploadJournal journal_;
};

}  // namespace zephrilon
