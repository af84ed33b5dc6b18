#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FileProvider/Host/LoopEvent.h"
#include "FileProvider/Host/RangeSet.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderReplicatedExtension.h"

namespace zephrilon {

// An open cache or staging file; closed when the last holder lets go of it.
class CacheFile {
public:
    explicit CacheFile(int descriptor) : descriptor_(descriptor) {}
    ~CacheFile();
    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// A cache or staging file that is open only while it is used: open() hands out the descriptor
// its holders share, and opens the file again once they have all let go of it. A host so holds
// a descriptor for each file read or written now, never one for each file it ever kept. Loop
// thread only (holders may let go on any thread).
class ReopenableFile {
public:
    ReopenableFile() = default;
    // `opened`: the file's descriptor, when the caller holds one already.
    explicit ReopenableFile(QString path, const std::shared_ptr<CacheFile>& opened = nullptr)
        : path_(std::move(path)), open_(opened) {}

    const QString& path() const { return path_; }
    // The shared descriptor, the file opened for reading and writing when no one holds it.
    // `create`: made (empty) when it is missing. Throws FileSystemError with the system's errno.
    std::shared_ptr<CacheFile> open(bool create = false) const;
    // The descriptor someone holds now; none when the file is closed.
    std::shared_ptr<CacheFile> held() const { return open_.lock(); }

private:
    QString path_;
    mutable std::weak_ptr<CacheFile> open_;
};

// Bytes of a cache file for a read's answer: the file stays open while it is held, and the
// bytes stay in it (the cache punches out no byte of a span being sent).
struct CachedSpan {
    std::shared_ptr<CacheFile> file;
    qint64 offset = 0;
    qint64 length = 0;
    std::shared_ptr<void> lease;  // none for bytes the cache does not hold
};

// The disk the cache lives on has no room for what a read fetched, beyond the reserve it keeps
// free for everything else: the read fails and keeps nothing of it.
class CacheFull : public std::exception {
public:
    const char* what() const noexcept override {
        return "the disk is too full to keep the content";
    }
};

class SpanLeases;

// How one open file has been read, to tell sequential reading from random reads.
struct ReadPattern {
    qint64 nextOffset = -1;
    qint64 window = 0;
};

// The cached content of one item at one content version: a sparse file holding the ranges
// fetched so far, and a record of the version and those ranges beside it ("<file>.ranges"), so
// that a later host finds them again. A new version starts a new file. Missing ranges come from the
// extension's partial fetches, aligned to 1 MiB; sequential reading fetches ahead in growing steps
// up to 8 MiB; at most four fetches run at once. A file of unknown size is fetched whole. Whether
// the whole content is held is told as it changes (see ContentCache). Loop thread only.
class ContentEntry : public std::enable_shared_from_this<ContentEntry> {
public:
    static constexpr qint64 alignment = 1 << 20;
    static constexpr qint64 largestStep = 8 << 20;
    static constexpr int fetchesAtOnce = 4;

    // Called when a fetch came back shorter than the item's size: the content ends there.
    using EndOfFile = std::function<void(const QString& identifier, qint64 size)>;
    // Called when the whole content came to be held (`whole`), or was let go of.
    using Whole = std::function<void(const QString& identifier, bool whole)>;
    // Called when a fetch ended: the cache file may have grown since the read that asked for
    // it was answered, which was as soon as its own bytes were here.
    using Fetched = std::function<void(const QString& identifier)>;
    // Called before `bytes` more of the content are kept: whether the disk has room for them
    // (beyond its reserve), once other items' content has gone for them where it may.
    using Room = std::function<bool(const QString& identifier, qint64 bytes)>;

    // Tells `whole` at once when the content is held whole from the start.
    ContentEntry(FileProviderReplicatedExtension& extension, FileProviderItemPointer item,
                 QString path, std::shared_ptr<CacheFile> file, RangeSet held,
                 std::optional<qint64> size, EndOfFile endOfFile, Whole whole, Fetched fetched,
                 Room room);

    const QString& identifier() const { return identifier_; }
    const QByteArray& contentVersion() const { return contentVersion_; }
    // The content's size, once known (the item's size, or where the content ended).
    std::optional<qint64> size() const { return size_; }
    // Whether every byte of the content is held (its size known), resp. none.
    bool holdsAll() const { return size_ && held_.contains(0, *size_); }
    bool holdsNothing() const { return held_.isEmpty(); }
    // Whether fetches of it are queued or running.
    bool isFetching() const { return !fetches_.isEmpty(); }

    // Makes [offset, offset + length) present, cut at the end of the content, and returns it.
    // Throws what the fetch threw; a cancelled wait throws OperationCancelled. Once a fetch
    // found that the drive no longer has this version, what is not held throws
    // versionNoLongerAvailable at once, and nothing more is fetched. When the disk has no room
    // for the bytes, not even once the bytes no read needs any more are punched out of the cache
    // file (those behind the reader first), it throws CacheFull, and what the read fetched goes.
    QCoro::Task<CachedSpan> read(qint64 offset, qint64 length, ReadPattern& pattern,
                                 CancellationToken cancel);
    // Removes the files; reads and fetches under way still complete through the open file.
    void drop();
    // Writes the record now if a change of it is waiting.
    void flushRecord();
    // Writes the record now.
    void recordNow();
    // Writes the record now straight into its file, truncated first, rather than through a new
    // file renamed over it: for content just taken whole, whose earlier record, if any, is of
    // another version or claims no more than is held. A record cut short (a crash in between
    // leaves it empty or holding its beginning alone) is no JSON object and names no identifier, so
    // a later host drops the content and fetches it again, as for a missing record.
    void recordInPlace();

private:
    struct Fetch {
        RangeSet::Range range;
        bool whole = false;
        bool urgent = false;
        bool started = false;
        int waiters = 0;
        CancellationToken cancel;
        LoopEvent done;
        std::exception_ptr error;
    };

    // The fetches covering [begin, end), adding new ones of `step` bytes for what is neither
    // held nor coming.
    QList<std::shared_ptr<Fetch>> cover(qint64 begin, qint64 end, qint64 step, bool urgent);
    // Waits until the `wanted` bytes are held, or else until every fetch ended; throws what a
    // fetch threw when the bytes did not come.
    QCoro::Task<void> await(QList<std::shared_ptr<Fetch>> fetches, CancellationToken cancel,
                            std::optional<RangeSet::Range> wanted = std::nullopt);
    // Wakes the waits: bytes arrived or a fetch ended.
    void announceChange();
    // The cache file's descriptor, opened again when no one holds it. Once the files are
    // dropped, a file no one holds open is gone: throws versionNoLongerAvailable. Throws
    // FileSystemError when it cannot be opened.
    std::shared_ptr<CacheFile> openFile();
    // Writes bytes that arrived into the cache file at their offset, and holds them; throws
    // CacheFull when the disk has no room for them.
    void store(qint64 offset, QByteArrayView bytes);
    // Punches out of the cache file held bytes that no read waits for and no answer is sending:
    // those before `at` from the first on, then those after it from the last back, until
    // `needed` bytes (and a step more, for the pieces that follow) are out. Returns whether any
    // were.
    bool punchOut(qint64 needed, qint64 at);
    void startFetches();
    QCoro::Task<void> run(std::shared_ptr<Fetch> fetch);
    // The drive no longer has this version: the fetches waiting to start end with
    // versionNoLongerAvailable, and so do those added later.
    void versionGone();
    // Copies [begin, end) of a fetched file into the cache file at the same offsets.
    void copyIn(const QString& fetched, qint64 begin, qint64 end);
    // The record is written a moment after the ranges change, once for all the changes of
    // that moment: it is a file replaced in full, synced to disk, for every fetch otherwise.
    void recordSoon();
    void writeRecord(bool inPlace = false);
    // Tells once that the whole content is held, its record written first, so that a later host
    // finds what the catalog says is here.
    void reportIfWhole();

    FileProviderReplicatedExtension& extension_;
    FileProviderItemPointer item_;
    QString identifier_;
    QByteArray contentVersion_;
    QString path_;
    ReopenableFile file_;
    RangeSet held_;
    std::optional<qint64> size_;
    EndOfFile endOfFile_;
    Whole whole_;
    Fetched fetched_;
    Room room_;
    // The spans handed out for answers and not yet sent, and the ranges reads wait for.
    std::shared_ptr<SpanLeases> leases_;
    std::vector<RangeSet::Range> awaited_;
    bool reportedWhole_ = false;
    bool dropped_ = false;
    bool versionGone_ = false;
    bool recordPending_ = false;
    QList<std::shared_ptr<Fetch>> fetches_;  // queued and running
    int running_ = 0;
    LoopEvent changed_;
};

// The cache folder's entries by item. `whole` hears of every item whose content comes to be held
// whole, and of every item whose content goes (dropped, or replaced by another version's): what
// shows an item as downloaded follows it. Loop thread only.
class ContentCache {
public:
    ContentCache(QString folder, FileProviderReplicatedExtension& extension,
                 ContentEntry::EndOfFile endOfFile, ContentEntry::Whole whole,
                 ContentEntry::Fetched fetched, ContentEntry::Room room);
    // Writes the records still waiting.
    ~ContentCache();

    // The entry of the item's current content version, found again from an earlier host when
    // its record is there. The files of another version are dropped. Throws FileError.
    std::shared_ptr<ContentEntry> entry(const FileProviderItemPointer& item);
    // Drops the item's entry and its files, also those an earlier host left (a new version
    // came, the item went, or it was evicted).
    void drop(const QString& identifier);
    // Takes the whole content of the item's current version, `size` bytes in the file `path`
    // open as `file` (a file written in the mount that the drive now has): it becomes the
    // item's cache file, all of it held, so the file is not fetched again.
    void adopt(const FileProviderItemPointer& item, const QString& path,
               std::shared_ptr<CacheFile> file, qint64 size);
    // The item's cache file, whether there is one or not; its record is beside it, with
    // ".ranges" added.
    QString pathOf(const QString& identifier) const;
    // Whether fetches of the item's content are queued or running.
    bool isFetching(const QString& identifier) const;

private:
    // drop() without telling: true when there was content to drop.
    bool discard(const QString& identifier);

    QString folder_;
    FileProviderReplicatedExtension& extension_;
    ContentEntry::EndOfFile endOfFile_;
    ContentEntry::Whole whole_;
    ContentEntry::Fetched fetched_;
    ContentEntry::Room room_;
    QHash<QString, std::shared_ptr<ContentEntry>> entries_;
};

// A wait that its request's cancellation ended.
class OperationCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace zephrilon
