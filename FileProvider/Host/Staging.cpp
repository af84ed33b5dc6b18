/*
 * Keeps files being written locally in the staging folder, one per inode, each named by a random
 * UUID key, and records each one in an upload journal so a restarted host can resume the upload of
 * closed files. Writes, truncation and time changes go through the file's reopenable descriptor,
 * mark it unsent and record an open journal entry. At startup recover() sorts the journal: closed
 * entries resume, open ones are set aside in "partial", and entries whose file is gone are
 * dropped. For a resumed upload that may already have landed, the first change keeps a ".sent"
 * copy of its prior contents, removed by confirm.
 */
#include "FileProvider/Host/Staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>

#include "FileProvider/Host/ErrnoMapping.h"
#include "Platform/Core/FileError.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"

namespace zephrilon {

namespace {

timespec now() {
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return time;
}

// An errno of 0 becomes EIO, so a failure never reports success.
[[noreturn]] void failWithErrno() {
    throw FileSystemError(errno == 0 ? EIO : errno);
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Added to a staging file's name for the copy of what an attempt whose outcome is unknown sent.
const QString sentSuffix = QStringLiteral(".sent");

// Copies the span's bytes to the same offsets of the file `descriptor`; the kernel shares the
// blocks where the file system can, and copies them itself where it can not.
void copyIn(int descriptor, const CachedSpan& from) {
    // The kernel advances `in` and `out` itself. After a cross-device or unsupported error it
    // falls back to pread and pwrite in chunks of at most 1 MiB: a 3 MiB span at offset 4096 is
    // then copied in three passes, each written at the offset it was read from. EINTR retries the
    // pass.
    loff_t in = from.offset;
    loff_t out = from.offset;
    const loff_t end = from.offset + from.length;
    bool inKernel = true;
    QByteArray buffer;
    while (in < end) {
        ssize_t step = -1;
        if (inKernel) {
            step = ::copy_file_range(from.file->descriptor(), &in, descriptor, &out,
                                     size_t(end - in), 0);
            if (step < 0 &&
                (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;  // two file systems that cannot copy between them
                continue;
            }
        } else {
            buffer.resize(qsizetype(std::min<loff_t>(end - in, 1 << 20)));
            step = ::pread(from.file->descriptor(), buffer.data(), size_t(buffer.size()), in);
            // A short write has failed, whatever errno holds.
            if (step > 0 && ::pwrite(descriptor, buffer.constData(), size_t(step), out) != step) {
                failWithErrno();
            }
            in += step > 0 ? step : 0;
            out = in;
        }
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step < 0) {
            failWithErrno();
        }
        if (step == 0) {
            throw FileSystemError(EIO);  // the source ended before the span did
        }
    }
}

}  // namespace

Staging::Staging(QString folder) : folder_(std::move(folder)), journal_(folder_) {}

QString Staging::recoveredFolder(const QString& stagingFolder) {
    return QDir(stagingFolder).filePath(QStringLiteral("partial"));
}

template <typename Change>
void Staging::writeJournal(Change&& change) {
    try {
        change();
    } catch (const FileError& error) {
        qCWarning(lcHost, "cannot write the upload journal: %s", error.what());
    }
}

// Runs in three steps: entries in "partial" older than partialKeepDays are removed; journal
// entries are sorted; then files in the staging folder without an entry are set aside and ".sent"
// copies removed. The journal is compacted last.
QList<UploadJournalEntry> Staging::recover() {
    const QString partial = recoveredFolder(folder_);
    // What was kept from hosts killed mid-write, and what was found in the drive's folder, is
    // there for the user to look at, for a while.
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addDays(-partialKeepDays);
    for (const QFileInfo& kept :
         QDir(partial).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (kept.lastModified() >= oldest) {
            continue;
        }
        // A link to a folder is removed as a link; its target is not followed.
        if (kept.isDir() && !kept.isSymLink() ? QDir(kept.filePath()).removeRecursively()
                                              : QFile::remove(kept.filePath())) {
            qCInfo(lcHost, "removed %s, partial content kept for more than %d days",
                   qUtf8Printable(kept.filePath()), partialKeepDays);
        }
    }
    const auto keep = [&](const QString& key, const QString& drivePath) {
        const QString kept = keepAside(key);
        if (!kept.isEmpty()) {
            qCWarning(lcHost,
                      "the content of %s was open for writing when the host ended; kept as %s, "
                      "not uploaded",
                      qUtf8Printable(drivePath), qUtf8Printable(kept));
        }
    };

    QList<UploadJournalEntry> resumed;
    QStringList ended;
    for (const UploadJournalEntry& entry : journal_.entries()) {
        // Its file is gone: nothing is left to upload.
        if (!QFileInfo::exists(QDir(folder_).filePath(entry.key))) {
            ended.append(entry.key);
        } else if (!entry.closed) {
            keep(entry.key, entry.path);
            ended.append(entry.key);
        } else {
            resumed.append(entry);
        }
    }
    for (const QString& key : std::as_const(ended)) {
        journal_.remove(key);
    }
    // Files begun and still written to when the host ended have no entry. The copies of what
    // attempts whose outcome was unknown sent go: the upload that resumes may have landed.
    for (const QString& name : QDir(folder_).entryList(QDir::Files | QDir::Hidden)) {
        // A UUID-named file without a journal entry was begun and written to when the host ended.
        if (!QUuid::fromString(name).isNull() && !journal_.entries().contains(name)) {
            keep(name, name);
        } else if (name.endsWith(sentSuffix)) {
            QFile::remove(QDir(folder_).filePath(name));
        }
    }
    writeJournal([&] { journal_.compact(); });
    return resumed;
}

// Returns an empty string when the folder cannot be made or the rename fails, leaving the file
// where it was.
QString Staging::keepAside(const QString& key) {
    const QString partial = recoveredFolder(folder_);
    const QString kept = QDir(partial).filePath(key);
    if (!Paths::ensurePrivateFolder(partial) ||
        ::rename(native(QDir(folder_).filePath(key)).constData(), native(kept).constData()) != 0) {
        return QString();
    }
    return kept;
}

StagedFile* Staging::find(Inode inode) {
    const auto it = files_.find(inode);
    return it == files_.end() ? nullptr : &it->second;
}

const StagedFile* Staging::find(Inode inode) const {
    const auto it = files_.find(inode);
    return it == files_.end() ? nullptr : &it->second;
}

// Reuses the inode's entry when there is one, keeping its writer count and resetting the rest. The
// size is read from the open descriptor; should fstat fail it stays as StagedFile{} sets it.
StagedFile& Staging::add(Inode inode, const QString& key,
                         const std::shared_ptr<CacheFile>& opened) {
    StagedFile& staged = files_[inode];
    const int writers = staged.writers;  // those of a hollow hold it replaces
    staged = StagedFile{};
    staged.writers = writers;
    staged.key = key;
    staged.path = QDir(folder_).filePath(key);
    staged.file = ReopenableFile(staged.path, opened);
    struct stat status {};
    if (::fstat(opened->descriptor(), &status) == 0) {
        staged.size = status.st_size;
    }
    return staged;
}

// O_EXCL with a fresh UUID makes a new file every time. Given a span, the file starts with the
// cached bytes at their own offsets; should that copy fail the file is unlinked, so no
// unjournalled file is left.
StagedFile& Staging::begin(Inode inode, std::optional<QString> identifier, QByteArray baseVersion,
                           QString drivePath, const CachedSpan* from) {
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray path = native(QDir(folder_).filePath(key));
    // Owner-only from its creation: it holds the user's data.
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        failWithErrno();
    }
    const auto opened = std::make_shared<CacheFile>(descriptor);
    if (from != nullptr) {
        try {
            copyIn(descriptor, *from);
        } catch (...) {
            ::unlink(path.constData());
            throw;
        }
    }
    StagedFile& staged = add(inode, key, opened);
    staged.identifier = std::move(identifier);
    staged.baseVersion = std::move(baseVersion);
    staged.drivePath = std::move(drivePath);
    return staged;
}

// A hollow entry has no file: take() neither forgets nor confirms it, and drop() removes no file
// for it.
StagedFile& Staging::hold(Inode inode, QByteArray baseVersion) {
    StagedFile& staged = files_[inode];
    staged.hollow = true;
    staged.baseVersion = std::move(baseVersion);
    return staged;
}

// The earlier attempt's outcome is unknown, so the content counts as unsent and as possibly
// already on the drive.
StagedFile& Staging::resume(Inode inode, const UploadJournalEntry& entry) {
    const ReopenableFile file(QDir(folder_).filePath(entry.key));
    StagedFile& staged = add(inode, entry.key, file.open());
    staged.identifier = entry.identifier;
    staged.baseVersion = entry.baseVersion;
    staged.drivePath = entry.path;
    staged.unsent = true;
    staged.mayHaveLanded = true;
    return staged;
}

// Copies once per unconfirmed upload: the copy is made only when the upload may have landed and no
// copy exists; confirm clears it.
void Staging::keepUnconfirmed(StagedFile& staged) {
    if (!staged.mayHaveLanded || !staged.unconfirmed.isEmpty()) {
        return;
    }
    const std::shared_ptr<CacheFile> file = staged.file.open();
    struct stat status {};
    if (::fstat(file->descriptor(), &status) != 0) {
        failWithErrno();
    }
    const QString copy = staged.path + sentSuffix;
    const QByteArray path = native(copy);
    ::unlink(path.constData());  // one an earlier host left
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        failWithErrno();
    }
    const CacheFile kept(descriptor);
    try {
        copyIn(descriptor, CachedSpan{file, 0, status.st_size, {}});
        // Its time too: where the drive keeps no hash, a file no older than it counts as it.
        const timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
        if (::futimens(descriptor, times) != 0) {
            failWithErrno();
        }
    } catch (...) {
        ::unlink(path.constData());
        throw;
    }
    staged.unconfirmed = copy;
}

void Staging::confirm(StagedFile& staged) {
    if (!staged.unconfirmed.isEmpty()) {
        QFile::remove(staged.unconfirmed);
        staged.unconfirmed.clear();
    }
}

// Partial writes loop until all bytes are out; a write of 0 bytes fails with EIO. The size only
// grows: 5 bytes at offset 10 of an 8-byte file make it 15.
void Staging::write(StagedFile& staged, const char* data, qint64 size, qint64 offset) {
    keepUnconfirmed(staged);
    const std::shared_ptr<CacheFile> file = staged.file.open();
    qint64 done = 0;
    while (done < size) {
        const ssize_t step =
            ::pwrite(file->descriptor(), data + done, size_t(size - done), offset + done);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            failWithErrno();
        }
        done += step;
    }
    staged.size = std::max(staged.size, offset + size);
    staged.modified = now();
    staged.unsent = true;
    // Every change records the entry as open, so recover() sets the file aside if the host ends
    // now.
    record(staged, false);
}

// Sets the size exactly, smaller or larger.
void Staging::truncate(StagedFile& staged, qint64 size) {
    keepUnconfirmed(staged);
    if (::ftruncate(staged.file.open()->descriptor(), size) != 0) {
        failWithErrno();
    }
    staged.size = size;
    staged.modified = now();
    staged.unsent = true;
    record(staged, false);
}

void Staging::setTime(StagedFile& staged, const timespec& time) {
    keepUnconfirmed(staged);
    // The access time is left as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    if (::futimens(staged.file.open()->descriptor(), times) != 0) {
        failWithErrno();
    }
    staged.modified = time;
    staged.unsent = true;
    record(staged, false);
}

void Staging::record(const StagedFile& staged, bool closed) {
    writeJournal([&] {
        journal_.put(UploadJournalEntry{staged.key, staged.drivePath, staged.identifier,
                                        staged.baseVersion, closed});
    });
}

void Staging::forget(const StagedFile& staged) {
    writeJournal([&] { journal_.remove(staged.key); });
}

// Returns the kept path, or an empty string when the inode has no entry or the move fails.
QString Staging::setAside(Inode inode) {
    const std::optional<StagedFile> staged = take(inode);
    return staged ? keepAside(staged->key) : QString();
}

void Staging::drop(Inode inode) {
    if (const std::optional<StagedFile> staged = take(inode); staged && !staged->hollow) {
        QFile::remove(staged->path);
    }
}

// Removes the entry from the map, its journal entry and any ".sent" copy, and returns it; the
// staged file itself stays on disk.
std::optional<StagedFile> Staging::take(Inode inode) {
    const auto it = files_.find(inode);
    if (it == files_.end()) {
        return std::nullopt;
    }
    StagedFile staged = std::move(it->second);
    files_.erase(it);
    if (!staged.hollow) {
        forget(staged);
        confirm(staged);
    }
    return staged;
}

QList<Staging::Inode> Staging::inodes() const {
    QList<Inode> inodes;
    for (const auto& [inode, staged] : files_) {
        inodes.append(inode);
    }
    return inodes;
}

}  // namespace zephrilon
