#include "FileProvider/Host/ContentCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "FileProvider/Host/ErrnoMapping.h"
#include "FileProvider/Host/LocalItem.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/FileError.h"
#include "Platform/Core/JsonText.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderError.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// How far ahead of a sequential reader fetches run, in steps: with the step being fetched for
// the reader itself, this keeps up to four fetches going.
constexpr int stepsAhead = 3;
// How long a changed record waits to be written.
constexpr auto recordDelay = 1s;

QString shortHash(const QByteArray& bytes, int length) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(length));
}

[[noreturn]] void failFile(QFileDevice::FileError code, const QString& path) {
    throw FileError(code, path, QString::fromLocal8Bit(std::strerror(errno)));
}

qint64 alignDown(qint64 value, qint64 alignment) {
    return value / alignment * alignment;
}

qint64 alignUp(qint64 value, qint64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// What the disk frees of a punched range: its whole pages.
constexpr qint64 pageSize = 4096;

// A range some read waits for, noted while it waits.
class Awaiting {
public:
    Awaiting(std::vector<RangeSet::Range>& awaited, RangeSet::Range range)
        : awaited_(awaited), range_(range) {
        awaited_.push_back(range_);
    }
    Awaiting(const Awaiting&) = delete;
    Awaiting& operator=(const Awaiting&) = delete;
    ~Awaiting() { awaited_.erase(std::find(awaited_.begin(), awaited_.end(), range_)); }

private:
    std::vector<RangeSet::Range>& awaited_;
    RangeSet::Range range_;
};

}  // namespace

// The ranges of a cache file in answers not yet sent. The loop thread hands them out (and alone
// punches bytes out, so none it sees can appear meanwhile); the threads that send the answers
// let them go.
class SpanLeases : public std::enable_shared_from_this<SpanLeases> {
public:
    std::shared_ptr<void> lease(RangeSet::Range range) {
        {
            const std::lock_guard lock(mutex_);
            ranges_.push_back(range);
        }
        return std::shared_ptr<void>(
            nullptr, [self = shared_from_this(), range](void*) { self->end(range); });
    }
    std::vector<RangeSet::Range> ranges() const {
        const std::lock_guard lock(mutex_);
        return ranges_;
    }

private:
    void end(RangeSet::Range range) {
        const std::lock_guard lock(mutex_);
        ranges_.erase(std::find(ranges_.begin(), ranges_.end(), range));
    }

    mutable std::mutex mutex_;
    std::vector<RangeSet::Range> ranges_;
};

CacheFile::~CacheFile() {
    ::close(descriptor_);
}

std::shared_ptr<CacheFile> ReopenableFile::open(bool create) const {
    if (auto file = open_.lock()) {
        return file;
    }
    const int descriptor = ::open(QFile::encodeName(path_).constData(),
                                  O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (descriptor < 0) {
        throw FileSystemError(errno);
    }
    auto file = std::make_shared<CacheFile>(descriptor);
    open_ = file;
    return file;
}

ContentEntry::ContentEntry(FileProviderReplicatedExtension& extension, FileProviderItemPointer item,
                           QString path, std::shared_ptr<CacheFile> file, RangeSet held,
                           std::optional<qint64> size, EndOfFile endOfFile, Whole whole,
                           Fetched fetched, Room room)
    : extension_(extension),
      item_(std::move(item)),
      identifier_(item_->itemIdentifier()),
      contentVersion_(item_->itemVersion().contentVersion),
      path_(std::move(path)),
      file_(path_, file),
      held_(std::move(held)),
      size_(size),
      endOfFile_(std::move(endOfFile)),
      whole_(std::move(whole)),
      fetched_(std::move(fetched)),
      room_(std::move(room)),
      leases_(std::make_shared<SpanLeases>()) {
    if (holdsAll()) {
        reportedWhole_ = true;
        whole_(identifier_, true);
    }
}

QCoro::Task<CachedSpan> ContentEntry::read(qint64 offset, qint64 length, ReadPattern& pattern,
                                           CancellationToken cancel) {
    // The pattern belongs to an open file that may be released while this read waits: it is
    // only used before the first wait.
    const bool sequential = pattern.nextOffset >= 0 && offset >= pattern.nextOffset - largestStep &&
                            offset <= pattern.nextOffset + alignment;
    pattern.window =
        sequential ? std::clamp(pattern.window * 2, alignment, largestStep) : alignment;
    pattern.nextOffset =
        sequential ? std::max(pattern.nextOffset, offset + length) : offset + length;
    const qint64 step = pattern.window;
    auto self = shared_from_this();
    // Open while the read runs, and for as long as its answer holds the span.
    const std::shared_ptr<CacheFile> file = openFile();

    // Each round fetches what is missing; a fetch that finds the content shorter moves its end,
    // and the next round looks again.
    for (int round = 0; round < 4; ++round) {
        if (versionGone_ && !(size_ && held_.contains(offset, std::min(offset + length, *size_)))) {
            throw FileProviderError(FileProviderError::Code::versionNoLongerAvailable);
        }
        if (!size_) {
            co_await await(cover(0, 0, 0, true), cancel);
            continue;
        }
        const qint64 end = std::min(offset + length, *size_);
        if (offset >= end) {
            co_return CachedSpan{file, offset, 0, {}};
        }
        const auto needed = cover(offset, end, step, true);
        if (sequential) {
            cover(end, std::min(end + step * stepsAhead, *size_), step, false);
        }
        startFetches();
        try {
            // Answered once its own bytes are here, while the rest of their fetches still
            // comes; meanwhile no byte of them is punched out.
            const Awaiting awaiting(awaited_, {offset, end});
            co_await await(needed, cancel, RangeSet::Range{offset, end});
        } catch (const CacheFull&) {
            // What no other read needs goes, this read's bytes with it.
            punchOut(std::numeric_limits<qint64>::max(), offset);
            throw;
        }
        if (size_ && held_.contains(offset, std::min(end, *size_))) {
            const qint64 shown = std::min(end, *size_);
            co_return CachedSpan{file, offset, std::max<qint64>(shown - offset, 0),
                                 leases_->lease({offset, shown})};
        }
    }
    throw FileError(QFileDevice::ReadError, path_,
                    QStringLiteral("the content kept changing while it was read"));
}

QList<std::shared_ptr<ContentEntry::Fetch>> ContentEntry::cover(qint64 begin, qint64 end,
                                                                qint64 step, bool urgent) {
    QList<std::shared_ptr<Fetch>> covering;
    if (!size_) {
        // Content of unknown size comes in one piece.
        auto whole = std::find_if(fetches_.begin(), fetches_.end(),
                                  [](const auto& fetch) { return fetch->whole; });
        if (whole == fetches_.end()) {
            auto fetch = std::make_shared<Fetch>();
            fetch->whole = true;
            fetch->urgent = true;
            fetches_.append(fetch);
            covering.append(fetch);
        } else {
            covering.append(*whole);
        }
        startFetches();
        return covering;
    }
    RangeSet coming = held_;
    for (const auto& fetch : fetches_) {
        coming.insert(fetch->range.begin, fetch->range.end);
    }
    // What is neither held nor coming of the aligned span around [begin, end), in steps from
    // the aligned start: a fetch cut short leaves what arrived, and only the rest is fetched.
    // Where a gap starts before `begin`, its part from `begin` on is fetched first and the part
    // before it behind, as read-ahead: a read in the middle of a MiB does not wait for the
    // bytes ahead of its own.
    const qint64 from = alignDown(begin, alignment);
    const qint64 to = std::min(alignUp(end, alignment), *size_);
    for (const RangeSet::Range& gap : coming.missing(from, to)) {
        const qint64 split = gap.begin < begin && begin < gap.end ? begin : gap.begin;
        const std::pair<RangeSet::Range, bool> parts[] = {{{split, gap.end}, urgent},
                                                          {{gap.begin, split}, false}};
        for (const auto& [part, partUrgent] : parts) {
            for (qint64 position = part.begin; position < part.end;) {
                const qint64 next =
                    std::min(from + (position - from) / step * step + step, part.end);
                auto fetch = std::make_shared<Fetch>();
                fetch->range = {position, next};
                fetch->urgent = partUrgent;
                fetches_.append(fetch);
                position = next;
            }
        }
    }
    for (const auto& fetch : fetches_) {
        if (fetch->range.begin < end && fetch->range.end > begin) {
            fetch->urgent = fetch->urgent || urgent;
            covering.append(fetch);
        }
    }
    return covering;
}

QCoro::Task<void> ContentEntry::await(QList<std::shared_ptr<Fetch>> fetches,
                                      CancellationToken cancel,
                                      std::optional<RangeSet::Range> wanted) {
    auto self = shared_from_this();
    for (const auto& fetch : fetches) {
        ++fetch->waiters;
    }
    // Whether the wanted bytes are here; without a range, every fetch must end.
    const auto arrived = [this, &wanted] {
        return wanted && size_ && held_.contains(wanted->begin, std::min(wanted->end, *size_));
    };
    const auto ended = [&fetches] {
        return std::all_of(fetches.begin(), fetches.end(),
                           [](const auto& fetch) { return fetch->done.isSet(); });
    };
    bool cancelled = false;
    while (!arrived() && !ended()) {
        // Set as bytes arrive and as fetches end.
        const LoopEvent change = changed_;
        if (!co_await change.wait(cancel)) {
            cancelled = true;
            break;
        }
    }
    for (const auto& fetch : fetches) {
        --fetch->waiters;
        // A fetch nobody waits for any more is only worth finishing as read-ahead.
        if (cancelled && fetch->waiters == 0 && fetch->urgent && !fetch->done.isSet()) {
            if (fetch->started) {
                fetch->cancel.cancel();
            } else {
                fetches_.removeOne(fetch);
                fetch->done.set();
            }
        }
    }
    if (cancelled) {
        throw OperationCancelled();
    }
    if (arrived()) {
        co_return;
    }
    for (const auto& fetch : fetches) {
        if (fetch->error) {
            std::rethrow_exception(fetch->error);
        }
    }
}

std::shared_ptr<CacheFile> ContentEntry::openFile() {
    if (auto file = file_.held()) {
        return file;
    }
    if (dropped_) {
        throw FileProviderError(FileProviderError::Code::versionNoLongerAvailable);
    }
    auto file = file_.open(true);
    struct stat status {};
    if (!held_.isEmpty() &&
        (::fstat(file->descriptor(), &status) != 0 || status.st_size < held_.ranges().last().end)) {
        // The file lost bytes its record claims while it was closed: fetched again.
        qCWarning(lcHost, "cached content of %s went missing; fetching it again",
                  qUtf8Printable(path_));
        held_ = RangeSet();
        recordNow();
        if (reportedWhole_) {
            reportedWhole_ = false;
            whole_(identifier_, false);
        }
    }
    return file;
}

void ContentEntry::announceChange() {
    LoopEvent happened = changed_;
    changed_ = LoopEvent();
    happened.set();
}

void ContentEntry::store(qint64 offset, QByteArrayView bytes) {
    const std::shared_ptr<CacheFile> file = openFile();
    const qint64 length = bytes.size();
    if (!room_(identifier_, length) && !(punchOut(length, offset) && room_(identifier_, length))) {
        throw CacheFull();
    }
    const char* data = bytes.data();
    qint64 remaining = length;
    loff_t position = offset;
    while (remaining > 0) {
        const ssize_t written = ::pwrite(file->descriptor(), data, size_t(remaining), position);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == ENOSPC || errno == EDQUOT)) {
            throw CacheFull();  // another program took the room meanwhile
        }
        if (written <= 0) {
            failFile(QFileDevice::WriteError, path_);
        }
        data += written;
        remaining -= written;
        position += written;
    }
    held_.insert(offset, offset + bytes.size());
    recordSoon();
    announceChange();
}

bool ContentEntry::punchOut(qint64 needed, qint64 at) {
    // Bytes a fetch still brings may go too: fetched ahead of the reader, they are fetched again
    // should a read come to need them.
    RangeSet spare = held_;
    for (const RangeSet::Range& range : awaited_) {
        spare.remove(range.begin, range.end);
    }
    for (const RangeSet::Range& range : leases_->ranges()) {
        spare.remove(range.begin, range.end);
    }
    // Whole pages: a punched part of a page frees nothing.
    QList<RangeSet::Range> behind;
    QList<RangeSet::Range> ahead;
    for (const RangeSet::Range& range : spare.ranges()) {
        const qint64 begin = alignUp(range.begin, pageSize);
        const qint64 end = alignDown(range.end, pageSize);
        if (begin < end) {
            (begin < at ? behind : ahead).append({begin, end});
        }
    }
    std::reverse(ahead.begin(), ahead.end());
    const qint64 wanted = needed > std::numeric_limits<qint64>::max() - largestStep
                              ? std::numeric_limits<qint64>::max()
                              : needed + largestStep;
    QList<RangeSet::Range> punched;
    qint64 freed = 0;
    for (const QList<RangeSet::Range>* side : {&behind, &ahead}) {
        for (RangeSet::Range range : *side) {
            if (freed >= wanted) {
                break;
            }
            // Behind the reader the first bytes go first, ahead of it the last ones.
            const qint64 take = std::min(range.length(), wanted - freed);
            range = side == &behind ? RangeSet::Range{range.begin, range.begin + take}
                                    : RangeSet::Range{range.end - take, range.end};
            punched.append(range);
            freed += take;
        }
    }
    if (punched.isEmpty()) {
        return false;
    }
    // The record never claims bytes that are gone: it goes first (a host that then finds none
    // fetches the content again), and comes back once they are.
    for (const RangeSet::Range& range : std::as_const(punched)) {
        held_.remove(range.begin, range.end);
    }
    QFile::remove(path_ + QStringLiteral(".ranges"));
    bool freedAll = true;
    const std::shared_ptr<CacheFile> file = openFile();
    for (const RangeSet::Range& range : std::as_const(punched)) {
        if (::fallocate(file->descriptor(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, range.begin,
                        range.length()) != 0) {
            qCWarning(lcHost, "cannot give back cached bytes of %s: %s", qUtf8Printable(path_),
                      std::strerror(errno));
            freedAll = false;
            break;
        }
    }
    recordNow();
    if (reportedWhole_) {
        reportedWhole_ = false;
        whole_(identifier_, false);
    }
    return freedAll;
}

void ContentEntry::startFetches() {
    if (versionGone_) {
        versionGone();
        return;
    }
    while (running_ < fetchesAtOnce) {
        auto next = std::find_if(fetches_.begin(), fetches_.end(), [](const auto& fetch) {
            return !fetch->started && fetch->urgent;
        });
        if (next == fetches_.end()) {
            next = std::find_if(fetches_.begin(), fetches_.end(),
                                [](const auto& fetch) { return !fetch->started; });
        }
        if (next == fetches_.end()) {
            return;
        }
        (*next)->started = true;
        ++running_;
        run(*next);
    }
}

QCoro::Task<void> ContentEntry::run(std::shared_ptr<Fetch> fetch) {
    auto self = shared_from_this();
    // The cache file stays open while the fetch runs.
    std::shared_ptr<CacheFile> file;
    QString fetched;
    // A failure to keep the bytes is the fetch's failure as it is, not the extension's.
    std::exception_ptr storeFailure;
    try {
        file = openFile();
        if (fetch->whole) {
            auto progress = std::make_shared<Progress>(100);
            auto contents = co_await extension_.fetchContents(identifier_, item_->itemVersion(),
                                                              progress, fetch->cancel);
            fetched = contents.path;
            const qint64 length = QFileInfo(fetched).size();
            if (!room_(identifier_, length)) {
                throw CacheFull();
            }
            copyIn(fetched, 0, length);
            held_.insert(0, length);
            size_ = length;
        } else {
            // Each piece is held once it is in the cache file, and wakes the reads waiting for
            // it; a fetch cut short leaves held only what arrived.
            const FileProviderRange wanted{fetch->range.begin, fetch->range.length()};
            const FileProviderRange got = co_await extension_.streamPartialContents(
                identifier_, item_->itemVersion(), wanted, 1,
                [this, &storeFailure](qint64 offset, QByteArrayView bytes) {
                    try {
                        store(offset, bytes);
                    } catch (...) {
                        storeFailure = std::current_exception();
                        throw;
                    }
                },
                fetch->cancel);
            // Fewer bytes than asked for: the content ends there, before the item's size.
            const qint64 reached = got.length > 0 ? got.location + got.length : wanted.location;
            if (reached < fetch->range.end && size_ && reached < *size_) {
                size_ = reached;
                held_.clipTo(reached);
                endOfFile_(identifier_, reached);
            }
        }
        recordSoon();
        reportIfWhole();
    } catch (const FileProviderError& failure) {
        fetch->error = storeFailure ? storeFailure : std::current_exception();
        if (failure.code() == FileProviderError::Code::versionNoLongerAvailable) {
            versionGone();
        }
    } catch (...) {
        fetch->error = storeFailure ? storeFailure : std::current_exception();
    }
    if (!fetched.isEmpty()) {
        QFile::remove(fetched);
    }
    --running_;
    fetches_.removeOne(fetch);
    fetch->done.set();
    announceChange();
    startFetches();
    if (!dropped_) {
        fetched_(identifier_);
    }
}

void ContentEntry::versionGone() {
    versionGone_ = true;
    const auto gone = std::make_exception_ptr(
        FileProviderError(FileProviderError::Code::versionNoLongerAvailable));
    for (const auto& fetch : std::as_const(fetches_)) {
        if (!fetch->started) {
            fetch->error = gone;
            fetch->done.set();
        }
    }
    fetches_.removeIf([](const auto& fetch) { return !fetch->started; });
}

void ContentEntry::copyIn(const QString& fetched, qint64 begin, qint64 end) {
    const std::shared_ptr<CacheFile> file = openFile();
    const int source = ::open(QFile::encodeName(fetched).constData(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        failFile(QFileDevice::OpenError, fetched);
    }
    loff_t from = begin;
    loff_t to = begin;
    while (from < end) {
        const ssize_t copied =
            ::copy_file_range(source, &from, file->descriptor(), &to, size_t(end - from), 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied <= 0) {
            if (copied == 0) {
                errno = EIO;  // the fetched file holds less than it was said to
            }
            const int error = errno;
            ::close(source);
            if (error == ENOSPC || error == EDQUOT) {
                throw CacheFull();
            }
            errno = error;
            failFile(QFileDevice::WriteError, path_);
        }
    }
    ::close(source);
}

void ContentEntry::recordSoon() {
    if (dropped_ || recordPending_) {
        return;
    }
    recordPending_ = true;
    QTimer::singleShot(recordDelay, QCoreApplication::instance(), [entry = weak_from_this()] {
        if (const auto self = entry.lock()) {
            self->flushRecord();
        }
    });
}

void ContentEntry::flushRecord() {
    if (recordPending_) {
        recordPending_ = false;
        writeRecord();
    }
}

void ContentEntry::writeRecord(bool inPlace) {
    if (dropped_) {
        return;
    }
    QByteArray ranges = "[";
    for (const RangeSet::Range& range : held_.ranges()) {
        if (ranges.size() > 1) {
            ranges += ',';
        }
        ranges += '[' + QByteArray::number(range.begin) + ',' + QByteArray::number(range.end) + ']';
    }
    ranges += ']';
    JsonText record;
    record.string(QLatin1StringView("identifier"), identifier_)
        .string(QLatin1StringView("contentVersion"), QString::fromUtf8(contentVersion_))
        .json(QLatin1StringView("ranges"), ranges);
    if (size_) {
        record.number(QLatin1StringView("size"), *size_);
    }
    const QString recordPath = path_ + QStringLiteral(".ranges");
    const QByteArray text = record.text();
    if (inPlace) {
        const int descriptor = ::open(QFile::encodeName(recordPath).constData(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written =
            descriptor >= 0 &&
            ::write(descriptor, text.constData(), size_t(text.size())) == ssize_t(text.size());
        const int error = errno;
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        if (!written) {
            // Left cut short, the record counts as none (see recordInPlace()).
            qCWarning(lcHost, "cannot record cached ranges in %s: %s", qUtf8Printable(recordPath),
                      std::strerror(error));
        }
        return;
    }
    try {
        // Not synced: the content it describes is not either, and a record lost or left empty
        // by a crash of the system drops that content (see entry()), which is fetched again.
        AtomicFile::replacePrivate(recordPath, text);
    } catch (const AtomicFileError& error) {
        qCWarning(lcHost, "cannot record cached ranges: %s", error.what());
    }
}

void ContentEntry::reportIfWhole() {
    if (dropped_ || reportedWhole_ || !holdsAll()) {
        return;
    }
    reportedWhole_ = true;
    recordNow();
    whole_(identifier_, true);
}

void ContentEntry::recordNow() {
    recordPending_ = false;
    writeRecord();
}

void ContentEntry::recordInPlace() {
    recordPending_ = false;
    writeRecord(true);
}

void ContentEntry::drop() {
    dropped_ = true;
    QFile::remove(path_);
    QFile::remove(path_ + QStringLiteral(".ranges"));
}

ContentCache::ContentCache(QString folder, FileProviderReplicatedExtension& extension,
                           ContentEntry::EndOfFile endOfFile, ContentEntry::Whole whole,
                           ContentEntry::Fetched fetched, ContentEntry::Room room)
    : folder_(std::move(folder)),
      extension_(extension),
      endOfFile_(std::move(endOfFile)),
      whole_(std::move(whole)),
      fetched_(std::move(fetched)),
      room_(std::move(room)) {}

ContentCache::~ContentCache() {
    for (const auto& entry : std::as_const(entries_)) {
        entry->flushRecord();
    }
}

std::shared_ptr<ContentEntry> ContentCache::entry(const FileProviderItemPointer& item) {
    const QString identifier = item->itemIdentifier();
    const QByteArray version = item->itemVersion().contentVersion;
    if (const auto existing = entries_.value(identifier)) {
        if (existing->contentVersion() == version) {
            return existing;
        }
        drop(identifier);
    }

    const QString path = pathOf(identifier);
    const QString recordPath = path + QStringLiteral(".ranges");
    // What an earlier host of this domain left of this version; the files of any other
    // version go.
    RangeSet held;
    std::optional<qint64> size = item->documentSize();
    bool resumed = false;
    QFile recordFile(recordPath);
    if (recordFile.open(QIODevice::ReadOnly)) {
        const QJsonObject record = QJsonDocument::fromJson(recordFile.readAll()).object();
        if (record.value(QStringLiteral("identifier")).toString() == identifier &&
            record.value(QStringLiteral("contentVersion")).toString().toUtf8() == version) {
            for (const QJsonValue& value : record.value(QStringLiteral("ranges")).toArray()) {
                const QJsonArray range = value.toArray();
                held.insert(range.at(0).toInteger(), range.at(1).toInteger());
            }
            if (record.contains(QStringLiteral("size"))) {
                size = record.value(QStringLiteral("size")).toInteger();
            }
            resumed = true;
        }
    }
    const QByteArray nativePath = QFile::encodeName(path);
    if (!resumed) {
        // A new file, not the old one emptied: readers of the old version keep theirs.
        QFile::remove(recordPath);
        if (::unlink(nativePath.constData()) == 0) {
            whole_(identifier, false);  // an earlier host's content of another version
        }
    }
    const int descriptor = ::open(nativePath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        failFile(QFileDevice::OpenError, path);
    }
    struct stat status {};
    if (!held.isEmpty() &&
        (::fstat(descriptor, &status) != 0 || status.st_size < held.ranges().last().end)) {
        held = RangeSet();  // the file lost bytes its record claims
    }
    auto entry = std::make_shared<ContentEntry>(
        extension_, item, path, std::make_shared<CacheFile>(descriptor), std::move(held), size,
        endOfFile_, whole_, fetched_, room_);
    entries_.insert(identifier, entry);
    return entry;
}

void ContentCache::adopt(const FileProviderItemPointer& item, const QString& path,
                         std::shared_ptr<CacheFile> file, qint64 size) {
    const QString identifier = item->itemIdentifier();
    // Told once the new content is in place, not in between. Its record went with it. What an
    // earlier host left of the item (mostly nothing: a new item) is replaced below, the content
    // by the rename and its record by the new one.
    if (const auto entry = entries_.take(identifier)) {
        entry->drop();
    }
    const QString target = pathOf(identifier);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(path);
        whole_(identifier, false);
        return;
    }
    RangeSet held;
    if (size > 0) {
        held.insert(0, size);
    }
    const auto entry =
        std::make_shared<ContentEntry>(extension_, item, target, std::move(file), std::move(held),
                                       size, endOfFile_, whole_, fetched_, room_);
    // Its record, so that a later host finds the content the catalog counts as downloaded.
    entry->recordInPlace();
    entries_.insert(identifier, entry);
}

void ContentCache::drop(const QString& identifier) {
    if (discard(identifier)) {
        whole_(identifier, false);
    }
}

bool ContentCache::discard(const QString& identifier) {
    if (const auto entry = entries_.take(identifier)) {
        entry->drop();
        return true;
    }
    // What an earlier host left of the item: mostly nothing (a new item, or one never read),
    // and nothing at all for a file made in the mount and not sent yet, whose identifier is new
    // with this host (its content is staged).
    if (LocalItem::isLocal(identifier)) {
        return false;
    }
    const QByteArray path = QFile::encodeName(pathOf(identifier));
    const bool removed = ::unlink(path.constData()) == 0;
    ::unlink((path + ".ranges").constData());
    return removed;
}

bool ContentCache::isFetching(const QString& identifier) const {
    const auto entry = entries_.constFind(identifier);
    return entry != entries_.constEnd() && (*entry)->isFetching();
}

QString ContentCache::pathOf(const QString& identifier) const {
    // One file per item, named by a hash of its identifier (short and safe whatever the
    // identifier holds); its record says which content version it holds.
    return QDir(folder_).filePath(shortHash(identifier.toUtf8(), 32));
}

}  // namespace zephrilon
