#pragma once

#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "FileProvider/Host/CacheLimit.h"
#include "FileProvider/Host/ContentCache.h"
#include "FileProvider/Host/InodeTable.h"
#include "FileProvider/Host/KernelNotifier.h"
#include "FileProvider/Host/LoopEvent.h"
#include "FileProvider/Host/OperationQueue.h"
#include "FileProvider/Host/ServedExtension.h"
#include "FileProvider/Host/Staging.h"
#include "Platform/Core/Async.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

struct HostOptions {
    FileProviderDomain domain;
    QString mountPoint;
    QString cacheFolder;
    // Where written content waits for its upload.
    QString stagingFolder;
    // The domain's folder, where the host keeps its anchor and connection state.
    QString stateFolder;
    // How long a folder's children are taken as they are before the folder is asked again.
    std::chrono::seconds folderCacheTime{60};
    // The content cache stays under this many bytes on disk.
    qint64 cacheLimit = CacheLimit::defaultLimit;
};

// Serves one domain's file system from its extension: the inode table, the folders' children,
// the content cache and the drive's storage figures. Every call runs on the host's event-loop
// thread, the thread the extension was made on; the file-system threads reach it only through
// queued calls. Failures are thrown: FileSystemError, the extension's FileProviderError, or
// OperationCancelled when the request's token was cancelled. A call that changes the drive
// heeds its token only until it sends the change: from then on it runs to its end and answers
// what the drive did (only the host's stop cuts it short).
class DomainHost {
public:
    using Inode = InodeTable::Inode;

    struct Entry {
        Inode inode = 0;  // 0: no such name
        struct stat attributes {};
        // No such name: how long the kernel may take it as missing, in seconds.
        double missingFor = 0;
    };
    struct DirectoryEntry {
        QByteArray name;
        Inode inode = 0;
        struct stat attributes {};
    };
    struct Listing {
        Inode parent = 0;
        QList<DirectoryEntry> entries;  // by name
        bool keepCache = false;         // the kernel's copy of the listing is still right
    };
    struct OpenedFile {
        quint64 handle = 0;
        bool keepCache = false;  // the kernel's cached pages are of this content version
        bool directIo = false;   // the size is unknown: reads must not stop at it
    };
    struct Created {
        Entry entry;
        OpenedFile opened;
    };

    // What a signal applied: the host's anchor after it and how many items changed.
    struct SignalOutcome {
        FileProviderSyncAnchor anchor;
        qint64 updated = 0;
        qint64 deleted = 0;
    };

    DomainHost(HostOptions options, std::unique_ptr<ServedExtension> extension,
               InodeTable::PathOf pathOf);
    ~DomainHost();

    const HostOptions& options() const { return options_; }
    ServedExtension& extension() { return *extension_; }
    // From here on the host tells the kernel what changes behind its caches.
    void setNotifier(KernelNotifier* notifier) { notifier_ = notifier; }
    // How long the kernel may keep names and attributes: the folder-cache time.
    double kernelCacheSeconds() const;

    // A name the folder does not have is a miss the kernel may keep for a while (never beyond
    // the folder-cache time of the folder's children): the host takes it back from the kernel
    // when the name comes to stand for a node, unless the kernel's own create or mkdir made
    // it. Throws FileSystemError(ENOENT) for a miss the kernel must not keep.
    QCoro::Task<Entry> lookup(Inode parent, QString name, CancellationToken cancel);
    QCoro::Task<struct stat> attributes(Inode inode, CancellationToken cancel);
    QCoro::Task<Listing> list(Inode folder, CancellationToken cancel);
    QCoro::Task<OpenedFile> open(Inode inode, int flags, CancellationToken cancel);
    QCoro::Task<CachedSpan> read(quint64 handle, qint64 offset, qint64 length,
                                 CancellationToken cancel);
    // The last release of a file deleted while open lets it go, sending nothing.
    void release(quint64 handle);
    // The kernel took a reference to the node (each entry it is given), resp. dropped `count`
    // of them: a node it no longer holds goes once it shows nowhere and nothing else holds it.
    void looked(Inode inode);
    void forget(Inode inode, quint64 count);
    // How many nodes the table holds.
    qsizetype nodeCount() const { return qsizetype(table_.size()); }
    QCoro::Task<struct statvfs> statistics(CancellationToken cancel);

    // Writes. A file's changes go to its staged file and reach the drive at the next close or
    // fsync of it (a new file is made on the drive then); folders are made at once. Each
    // inode's operations run in the order they came. What the kernel must correct beyond the
    // reply goes to the notifier, which sends it once the request has been answered. Inside the
    // trash folder only deleting, and moving out (restoring), is allowed (EPERM otherwise); a name
    // with a line break is EINVAL.
    QCoro::Task<Created> create(Inode parent, QString name, int flags, CancellationToken cancel);
    QCoro::Task<Entry> makeDirectory(Inode parent, QString name, CancellationToken cancel);
    QCoro::Task<qint64> write(quint64 handle, const char* data, qint64 size, qint64 offset,
                              CancellationToken cancel);
    // A new size truncates or extends the file. A modification time goes to the drive with
    // the file's content (at once for a file with nothing unsent); where the drive keeps no
    // time, and for folders, the mount shows it while it runs. Mode, owner and access times
    // are taken as set and change nothing. `handle`: the open file it came through, whose
    // close then sends the change. Returns the attributes after.
    QCoro::Task<struct stat> setAttributes(Inode inode, std::optional<qint64> size,
                                           std::optional<timespec> modified,
                                           std::optional<quint64> handle, CancellationToken cancel);
    // Uploads the file's unsent changes, and waits for the upload: at fsync always, at a close
    // when the handle wrote to the file since its last upload. Never cancelled: the changes
    // reach the drive whatever the caller does, so the call answers for them. A reader's close
    // sends nothing, nor does the close of a descriptor a shell's redirection dropped before
    // writing; the last release of a file with unsent changes sends them. An upload that fails
    // leaves the content staged, to be sent later, and the call succeeds: it fails only when
    // the content will not arrive (the drive refused it for good, or the file is gone).
    QCoro::Task<void> flush(quint64 handle, bool fsync, CancellationToken cancel);
    // unlink (a file) or rmdir (a folder, only when it holds nothing).
    QCoro::Task<void> remove(Inode parent, QString name, bool folder, CancellationToken cancel);
    // Flags 0 or RENAME_NOREPLACE. Into the trash folder: trashing; out of the trash:
    // restoring, then moving when asked for another place.
    QCoro::Task<void> rename(Inode parent, QString name, Inode newParent, QString newName,
                             unsigned flags, CancellationToken cancel);
    // Uploads what an earlier host left in the journal; run once the mount answers.
    QCoro::Task<void> resumeUploads();

    // The state of a file's written content, for what must leave it alone (eviction): true when
    // the drive lacks some of its changes, or while a handle may write to it.
    bool hasUnsentChanges(Inode inode) const;
    bool isOpenForWriting(Inode inode) const;
    // Tries every upload that failed again now (once the service can be reached again).
    void retryUnsent();

    // Where an item shows below the mount point: by its node when the mount shows it, else by
    // its drive path. Throws FileProviderError.
    QString visiblePath(const QString& identifier);

    // Enumerates the container's changes (the working set's: the whole drive's) from the host's
    // anchor and applies them: the tree, the folders' children, the cached content and the
    // kernel's entries and pages; completes once the kernel has been told. An anchor lower
    // than the one asked from means the catalog was reset: every folder is listed afresh. One
    // enumeration runs at a time; a signal that comes meanwhile joins the one queued for its
    // container. Throws FileProviderError (serverUnreachable while disconnected).
    QCoro::Task<SignalOutcome> signal(QString container);
    // Drops the item's cached content and the kernel's pages of it. Throws FileProviderError:
    // noSuchItem for an identifier the drive does not know.
    QCoro::Task<void> evict(QString identifier);
    // See ServedExtension. Reconnecting lists every folder again at its next use and
    // enumerates the working set's changes once; so does a drive that answers again after it
    // could not be reached.
    void disconnect(const QString& reason, bool temporary);
    void reconnect();
    // The extension's search: one page of at most `limit` results. Throws FileProviderError.
    QList<FileProviderSearchResult> search(const QString& query, int limit);

    // Sends every time set on a file that is not on the drive yet, as the mount ends (also one
    // set through a writer whose release the kernel no longer hands to the host), for `within`
    // at most; called once the running requests are cancelled, before cancelSending.
    QCoro::Task<void> sendHeldTimes(std::chrono::milliseconds within);
    // Cuts short the drive work of the requests still running; called as the mount stops,
    // before they are waited for.
    void cancelSending() { stopping_.cancel(); }
    // Stops the extension's work; called once no request runs any more.
    void invalidate();

private:
    struct FolderLoad {
        LoopEvent done;
        std::exception_ptr error;
        CancellationToken cancel;
        int waiters = 0;
    };
    struct OpenFile {
        Inode inode = 0;
        std::shared_ptr<ContentEntry> content;  // none while the file was staged
        ReadPattern pattern;
        bool writable = false;
        bool append = false;  // O_APPEND: every write lands at the end
        bool wrote = false;   // written through since its last upload
        // Bytes of its content version were read through it: it reads that version alone, and
        // once the drive no longer has it (versionGone) only what the cache holds of it.
        bool delivered = false;
        bool versionGone = false;
        // The descriptor of the content it last read or wrote, open while the file is.
        std::shared_ptr<CacheFile> file{};
    };
    struct Changes {
        QList<FileProviderItemPointer> updated;
        QList<QString> deleted;
        FileProviderSyncAnchor anchor;
    };
    struct SignalRun {
        QString container;
        LoopEvent done;
        std::exception_ptr error;
        SignalOutcome outcome;
    };
    using Notifications = QList<KernelNotifier::Notification>;

    InodeTable::Node& existing(Inode inode);
    // The token of work that changes the drive, once it is sent.
    CancellationToken sending() const { return stopping_; }
    // The node, also when it was deleted while a handle still holds it open.
    InodeTable::Node& held(Inode inode);
    // Removes the nodes nothing holds any more (InodeTable::sweep).
    void sweep();
    // A file about to be deleted or replaced stays readable for its open handles: its content
    // is staged whole first.
    QCoro::Task<void> keepForHandles(Inode inode, CancellationToken cancel);
    // A file deleted while it may be open: its staged content goes once no handle holds it, and
    // nothing of it is sent any more.
    void settleDeleted(Inode inode);
    // The folder does not have the name: the miss the kernel may keep, noted to be taken back.
    Entry missed(Inode folder, const QString& name);
    // A name came to stand for a node: a miss the kernel still keeps of it is taken back.
    void named(Inode folder, const QString& name);
    // A write changed the node: it is newer than every listing asked for until now.
    void wrote(Inode inode);
    // The file's item as the catalog has it, when it still stands at the node's place. None
    // when the drive no longer has it there (deleted, or its identifier given to another
    // file): the node is then released from the item (which shows at its own place), a file
    // the drive does not have.
    std::optional<FileProviderItemPointer> itemInPlace(Inode inode);
    // The node of a file the drive no longer has at its place goes from the tree, and from the
    // kernel's names.
    void removeGone(Inode inode);
    // Makes the folder's children current: listed once, then brought up to date by a change
    // enumeration once they are older than the folder-cache time. Callers for one folder share
    // one load.
    QCoro::Task<void> ensureListed(Inode folder, CancellationToken cancel);
    QCoro::Task<void> load(Inode folder, std::shared_ptr<FolderLoad> load);
    // A folder was opened: its subfolders that are not listed, or whose listing is older than
    // the folder-cache time, are listed ahead, a few at a time.
    void listAhead(const QList<DirectoryEntry>& entries);
    QCoro::Task<void> listWaitingAhead();
    QCoro::Task<QList<FileProviderItemPointer>> enumerateItems(QString container,
                                                               CancellationToken cancel);
    QCoro::Task<Changes> enumerateChanges(QString container, FileProviderSyncAnchor anchor,
                                          CancellationToken cancel);
    QCoro::Task<FileProviderSyncAnchor> currentAnchor(QString container);
    // A fetch found the content shorter than the item's size: show the size it has, and ask
    // for the item's folder again so the item's new size and version come in.
    void contentEnded(const QString& identifier, qint64 size);
    QCoro::Task<void> refresh(Inode folder);

    // What stat() shows: the table's attributes, with a staged file's size and time.
    struct stat attributesOf(const InodeTable::Node& node) const;
    OpenedFile openHandle(Inode inode, int flags, bool writable, bool keepCache);
    // The drive path a node shows at ("" for the root).
    QString drivePathOf(Inode inode) const;
    bool inTrash(Inode inode) const;
    // Lists the folder again at its next use.
    void markStale(Inode folder);
    // Makes sure the file is staged: empty when `empty`, else fetched whole first.
    QCoro::Task<StagedFile*> stage(Inode inode, bool empty, CancellationToken cancel);
    QCoro::Task<StagedFile*> stageContent(Inode inode, bool empty, CancellationToken cancel);
    // The time held hollow goes to the drive (throws what setting it threw). endHold sends it
    // and ends the hold, unless the failure was a passing one: the hold then keeps it, and it
    // is sent again later or at the reconnection (sendTimeLater, in the inode's turn).
    QCoro::Task<void> sendHeldTime(Inode inode, CancellationToken cancel);
    QCoro::Task<void> endHold(Inode inode);
    QCoro::Task<void> sendTimeLater(Inode inode);
    // Sends the held time of a file nobody holds after `delay`, unless a send is scheduled.
    QCoro::Task<void> sendTimeSoon(Inode inode, std::chrono::milliseconds delay);
    // Sends the file's unsent changes; the caller holds the inode's turn. `closing`: its last
    // writer is closing it.
    QCoro::Task<void> upload(Inode inode, bool closing, CancellationToken cancel);
    // Gives the drive's file, which has no unsent changes, the modification time; where the
    // drive keeps its own, the node shows the one set. The caller holds the inode's turn.
    QCoro::Task<void> setTime(Inode inode, timespec modified, CancellationToken cancel);
    // The file's item came back from the drive after its time was set to `modified`: where the
    // drive kept another, the node shows the one set (logged once).
    void showTimeSet(Inode inode, timespec modified);
    // Before the changes of a file whose upload may have landed unanswered are sent: sends what
    // that upload sent again, as content the drive may hold already, so that the drive's file is
    // known to be this one (not another in its place) and the changes replace it.
    QCoro::Task<void> settleUnconfirmed(Inode inode, QString folderIdentifier, QString name,
                                        CancellationToken cancel);
    // Whether the drive may have the file: it was uploaded, or an upload of it may have landed.
    bool mayBeOnDrive(const InodeTable::Node& node) const;
    // The drive has the staged content and nobody writes to it: it becomes the cached content.
    void finishStaging(Inode inode);
    // The drive refused the staged content for good (`why`): it goes into the recovered content,
    // never sent again, and the mount shows the file as the drive has it (a new one goes).
    void setAside(Inode inode, const QString& path, FileProviderError::Code why);
    // The staged content goes unsent (the file was deleted, or replaced by another).
    void dropStaging(Inode inode);
    // Tells the transfer figures how many uploads failed and wait for a retry.
    void reportFailedUploads();
    void scheduleRetry(Inode inode);
    QCoro::Task<void> retryLater(Inode inode, std::chrono::milliseconds delay,
                                 CancellationToken wake);
    QCoro::Task<void> released(Inode inode);
    QCoro::Task<void> restore(Inode inode, Inode newParent, QString newName, bool replacing,
                              CancellationToken cancel);
    // The node of a journal entry left by an earlier host: its item, or a new file at its path.
    QCoro::Task<Inode> resumedNode(UploadJournalEntry entry);
    // Changes (DomainHostChanges.cpp).
    // Runs `run`, then the queued runs one after another.
    QCoro::Task<void> runSignals(std::shared_ptr<SignalRun> run);
    // Applies a change enumeration made from `asked`, asked for when the write count was
    // `askedAt`, and moves the anchor; returns what the kernel must forget.
    Notifications applyChanges(const Changes& changes, const FileProviderSyncAnchor& asked,
                               quint64 askedAt);
    // Forgets the children of `top` and of every folder below it (the kernel their names and
    // listings too): each is listed afresh at its next use.
    Notifications dropFolderCaches(Inode top);
    // Every listed folder is brought up to date at its next use.
    void expireFolderCaches();
    // Connected again: folders are listed afresh at their next use, what changed meanwhile
    // comes in, and what waited goes up.
    void caughtUp();
    // The extension serves from a new catalog (the old one was set aside): its rows have other
    // identifiers and its anchor starts afresh. Every folder is listed again when next opened,
    // and the host's anchor is taken anew from the new catalog.
    void catalogReplaced();
    void setAnchor(const FileProviderSyncAnchor& anchor);
    QString anchorPath() const;
    // Hands the notifications to the kernel's notifier; the event is set once they are sent.
    LoopEvent notify(Notifications notifications);
    // Takes what the item's cache file now holds into the cache's size, and trims the cache.
    void countCached(const QString& identifier);
    // Drops the least recently read cached content until the cache fits its limit again, and
    // until its disk has its reserve free again (which other programs may have taken).
    void trimCache();
    void dropContent(const QString& identifier);
    // Whether the item's cached content stays whatever the cache needs: open (`open` holds the
    // items open now), pinned, being fetched, or its file written or not yet sent.
    bool keptInCache(const QString& identifier, const QSet<QString>& open);
    QSet<QString> openInCache() const;
    // Drops the least recently read cached content that is not kept, nor `requester`'s, until
    // the disk has `bytes` free beyond its reserve. Whether it has. (The content cache asks so
    // for room for what it fetched of `requester`.)
    bool evictForRoom(qint64 bytes, const QString& requester = {});
    // A read failed for lack of room on the cache's disk: the drive's health says so until the
    // disk has room for the cache again.
    void noteDiskTooFull(const QString& identifier);
    // Gives the disk's reserve back where other programs took it, and finds a disk that was too
    // full for the cache to have room again.
    void checkDiskRoom();
    void setDiskTooFull(bool full);

    struct Miss {
        InodeTable::Clock::time_point told;
        std::pair<Inode, QString> name;
    };

    HostOptions options_;
    std::unique_ptr<ServedExtension> extension_;
    InodeTable table_;
    ContentCache cache_;
    CacheLimit cacheLimit_;
    KernelNotifier* notifier_ = nullptr;
    // The misses the kernel was told it may keep, by folder and name, with when each runs out;
    // and the same in the order told, to forget those that ran out.
    QHash<std::pair<Inode, QString>, InodeTable::Clock::time_point> misses_;
    std::deque<Miss> missesTold_;
    QHash<Inode, std::shared_ptr<FolderLoad>> loads_;
    // The folders waiting to be listed ahead of a walk, the next first, and how many are
    // being listed.
    QList<Inode> aheadQueue_;
    QSet<Inode> waitingAhead_;
    int listersAhead_ = 0;
    std::optional<FileProviderSyncAnchor> anchor_;
    std::shared_ptr<SignalRun> runningSignal_;
    QList<std::shared_ptr<SignalRun>> queuedSignals_;
    CancellationToken stopping_;
    QHash<quint64, OpenFile> openFiles_;
    quint64 nextHandle_ = 1;
    QHash<Inode, QByteArray> openedVersions_;  // the content version each file was last opened at
    QHash<Inode, quint64> listedChanges_;      // the listing each folder was last opened with
    std::optional<RcloneClient::Usage> usage_;
    InodeTable::Clock::time_point usageAt_;
    Staging staging_;
    OperationQueue queue_;
    // Times held hollow go to the drive in this many lanes at most.
    static constexpr quint64 timeSendLanes = 4;
    OperationQueue timeSends_;
    // Counts the table changes writes make: each stamps the nodes it changed, and what a
    // listing or change enumeration asked for before then reports of them is older than they.
    quint64 localChanges_ = 0;
    QList<UploadJournalEntry> resumable_;
    CancellationToken retryWake_;
    // Whether the log has said that the drive keeps no file times.
    bool timesNotKeptLogged_ = false;
    // Runs checkDiskRoom() every few seconds.
    QTimer diskCheck_;
    // Whether the drive's health says the cache's disk is too full (cacheStateFile).
    bool diskTooFull_ = false;
};

}  // namespace zephrilon
