// The host's writes: new files and folders, writes into staged files, their uploads at close
// and fsync (retried until the drive has them), deletes, renames, trashing and restoring.

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <limits>

#include "FileProvider/Host/DomainHost.h"
#include "FileProvider/Host/ErrnoMapping.h"
#include "FileProvider/Host/LocalItem.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderError.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;
using Capability = FileProviderItemCapability;
using Field = FileProviderItemField;
using Notification = KernelNotifier::Notification;

// A failed upload waits this long before it is tried again, twice as long after each further
// failure, up to the last.
constexpr std::chrono::milliseconds firstRetry = 1s;
constexpr std::chrono::milliseconds lastRetry = 60s;
// A time set on a file nobody has open goes to the drive this long after: what the program does
// next to the file (rsync and tar rename or set it again) is not kept waiting behind it.
constexpr std::chrono::milliseconds timeSendDelay = 500ms;

// The service keeps names whole only without line breaks; such a name is refused before
// anything is sent. Nor is a desktop's trash folder (".Trash", ".Trash-<uid>") made at the top
// of a drive, where every device would see what this one trashed: refused, the file manager
// offers to delete instead (the drive's own trash is ".zephrilon-trash").
void refuseName(DomainHost::Inode parent, const QString& name) {
    if (name.contains(u'\n') || name.contains(u'\r')) {
        throw FileSystemError(EINVAL);
    }
    if (parent == InodeTable::rootInode &&
        (name == QLatin1String(".Trash") || name.startsWith(QLatin1String(".Trash-")))) {
        throw FileSystemError(EPERM);
    }
}

QString joined(const QString& folder, const QString& name) {
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// A new name whose path on the drive is longer than the system's own file systems take
// (PATH_MAX with its terminator) is refused as they refuse it, when it is made: the drive would
// refuse it only once its content is sent, long after the create succeeded. A file's content
// goes up under a temporary name beside it first, which must fit too.
void refuseLongPath(const QString& folderPath, const QString& name, bool file) {
    // A UUID follows the prefix.
    const qsizetype temporaryName = RcloneClient::temporaryUploadPrefix.size() + 36;
    const qsizetype length = (folderPath.isEmpty() ? 0 : folderPath.toUtf8().size() + 1) +
                             std::max(name.toUtf8().size(), file ? temporaryName : 0);
    if (length > PATH_MAX - 1) {
        throw FileSystemError(ENAMETOOLONG);
    }
}

FileProviderItemPointer describe(const QString& identifier, const QString& parent,
                                 const QString& name, const QString& contentType,
                                 std::optional<QDateTime> modified = std::nullopt) {
    return std::make_shared<FileProviderItemTemplate>(identifier, parent, name, contentType,
                                                      std::move(modified));
}

// A time the kernel set, to the millisecond the drives keep.
QDateTime dateOf(timespec time) {
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000,
                                          Qt::UTC);
}

bool allows(const InodeTable::Node& node, Capability capability) {
    return node.item->capabilities().testFlag(capability);
}

// The bytes of disk a write of `size` bytes at `offset` may take in the staged file: what it
// adds past the end, or all of it where the file has holes it may fill.
qint64 newBytes(const StagedFile& staged, qint64 offset, qint64 size) {
    struct stat status {};
    const bool whole = ::stat(QFile::encodeName(staged.path).constData(), &status) == 0 &&
                       qint64(status.st_blocks) * 512 >= status.st_size;
    return whole ? std::max<qint64>(offset + size - staged.size, 0) : size;
}

QString describeFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

struct stat DomainHost::attributesOf(const InodeTable::Node& node) const {
    struct stat attributes = table_.attributes(node);
    if (node.gone) {
        attributes.st_nlink = 0;  // deleted, still open
    }
    if (const StagedFile* staged = staging_.find(node.inode)) {
        if (!staged->hollow) {
            attributes.st_size = staged->size;
            attributes.st_blocks = (staged->size + 511) / 512;
        }
        if (staged->modified && (!staged->hollow || staged->timeUnsent)) {
            attributes.st_mtim = *staged->modified;
            attributes.st_ctim = *staged->modified;
        }
    }
    return attributes;
}

void DomainHost::removeGone(Inode inode) {
    const InodeTable::Node& node = existing(inode);
    const Inode parent = node.parent;
    const QByteArray name = node.name.toUtf8();
    table_.remove(node.identifier);
    if (parent != 0) {
        notify({{Notification::Kind::entry, parent, name}});
    }
}

DomainHost::OpenedFile DomainHost::openHandle(Inode inode, int flags, bool writable,
                                              bool keepCache) {
    OpenedFile opened;
    opened.handle = nextHandle_++;
    opened.keepCache = keepCache;
    OpenFile file{inode, nullptr, ReadPattern{}, writable, (flags & O_APPEND) != 0};
    openFiles_.insert(opened.handle, file);
    ++existing(inode).handles;
    if (writable) {
        ++staging_.find(inode)->writers;
    }
    return opened;
}

QString DomainHost::drivePathOf(Inode inode) const {
    return table_.pathBelowMount(inode).value_or(QString());
}

bool DomainHost::inTrash(Inode inode) const {
    const auto path = table_.pathBelowMount(inode);
    return path && (*path == InodeTable::trashName ||
                    path->startsWith(InodeTable::trashName + QLatin1Char('/')));
}

void DomainHost::markStale(Inode folder) {
    if (InodeTable::Node* node = table_.find(folder)) {
        node->listedAt = {};
    }
}

bool DomainHost::hasUnsentChanges(Inode inode) const {
    const StagedFile* staged = staging_.find(inode);
    return staged != nullptr && staged->unsent;
}

bool DomainHost::mayBeOnDrive(const InodeTable::Node& node) const {
    const StagedFile* staged = staging_.find(node.inode);
    return !node.local || (staged != nullptr && staged->mayHaveLanded);
}

bool DomainHost::isOpenForWriting(Inode inode) const {
    const StagedFile* staged = staging_.find(inode);
    return staged != nullptr && staged->writers > 0;
}

QCoro::Task<StagedFile*> DomainHost::stage(Inode inode, bool empty, CancellationToken cancel) {
    std::optional<timespec> heldTime;    // set while held hollow, and not on the drive yet
    std::optional<QByteArray> heldBase;  // the version the hold's writers opened
    if (StagedFile* staged = staging_.find(inode)) {
        if (!staged->hollow) {
            co_return staged;
        }
        if (staged->timeUnsent && !empty) {
            // Sent first, so that the content staged carries it and its close sends nothing more;
            // where it cannot be sent now it goes with the content.
            try {
                co_await sendHeldTime(inode, sending());
            } catch (...) {
            }
            if (const StagedFile* held = staging_.find(inode);
                held != nullptr && held->hollow && held->timeUnsent) {
                heldTime = held->modified;
            }
        }
        if (const StagedFile* held = staging_.find(inode); held != nullptr && held->hollow) {
            heldBase = held->baseVersion;  // moved on by the time sent
        }
    }
    StagedFile* staged = co_await stageContent(inode, empty, cancel);
    if (heldBase && !heldBase->isEmpty() && !staged->baseVersion.isEmpty() &&
        staged->baseVersion != *heldBase) {
        // Another device changed the file since its writers opened it: the edit is theirs on
        // the version they opened, and goes to a conflict copy rather than over the new one.
        staged->baseVersion = *heldBase;
    }
    if (heldTime && !empty) {
        staging_.setTime(*staged, *heldTime);  // sent with the content
    }
    co_return staged;
}

QCoro::Task<StagedFile*> DomainHost::stageContent(Inode inode, bool empty,
                                                  CancellationToken cancel) {
    const QString identifier = existing(inode).identifier;
    // The version the edit starts from is the one the catalog knows now.
    const std::optional<FileProviderItemPointer> inPlace = itemInPlace(inode);
    if (!inPlace) {
        if (!empty) {
            removeGone(inode);
            throw FileSystemError(ENOENT);
        }
        // The file the kernel names is gone from the drive: written over, it is saved anew at
        // its place, beside whatever stands there by then.
        StagedFile& staged = staging_.begin(inode, identifier, {}, drivePathOf(inode));
        staged.unsent = true;
        co_return &staged;
    }
    FileProviderItemPointer item = *inPlace;
    if (empty) {
        StagedFile& staged = staging_.begin(inode, identifier, item->itemVersion().contentVersion,
                                            drivePathOf(inode));
        staged.unsent = true;
        co_return &staged;
    }
    // An edit in place starts from the whole content: what the cache holds of it, the rest
    // fetched. With all of it held it needs no connection.
    std::shared_ptr<ContentEntry> content = cache_.entry(item);
    for (int attempt = 0;; ++attempt) {
        // Read as a sequential reader would, in the largest steps.
        ReadPattern pattern{0, ContentEntry::largestStep};
        try {
            const CachedSpan whole =
                co_await content->read(0, std::numeric_limits<qint64>::max(), pattern, cancel);
            if (StagedFile* staged = staging_.find(inode); staged != nullptr && !staged->hollow) {
                co_return staged;  // staged while the content came
            }
            // Its copy in the staging folder takes the disk as the write would.
            if (!evictForRoom(whole.length, content->identifier())) {
                throw FileSystemError(ENOSPC);
            }
            StagedFile& staged = staging_.begin(inode, identifier, content->contentVersion(),
                                                drivePathOf(inode), &whole);
            cacheLimit_.used(content->identifier(),
                             CacheLimit::footprint(cache_.pathOf(content->identifier())));
            trimCache();
            co_return &staged;
        } catch (const FileProviderError& failure) {
            if (failure.code() != FileProviderError::Code::versionNoLongerAvailable ||
                attempt == 2) {
                throw;
            }
        } catch (const CacheFull&) {
            noteDiskTooFull(content->identifier());
            throw;
        }
        // The drive has another version than the catalog knew: the edit starts from that one.
        const std::optional<FileProviderItemPointer> current = itemInPlace(inode);
        if (!current) {
            removeGone(inode);
            throw FileSystemError(ENOENT);
        }
        content = cache_.entry(*current);
    }
}

QCoro::Task<DomainHost::Created> DomainHost::create(Inode parent, QString name, int flags,
                                                    CancellationToken cancel) {
    refuseName(parent, name);
    refuseLongPath(drivePathOf(parent), name, true);
    co_await ensureListed(parent, cancel);
    if (inTrash(parent)) {
        throw FileSystemError(EPERM);
    }
    if (table_.child(parent, name) != nullptr) {
        throw FileSystemError(EEXIST);
    }
    // Made on the drive at its first upload; until then the mount alone has it.
    auto item = std::make_shared<LocalItem>(existing(parent).identifier, name);
    // The kernel puts the new file in place of its miss itself.
    misses_.remove({parent, name});
    InodeTable::Node& node = table_.addLocal(parent, name, item);
    wrote(node.inode);
    StagedFile& staged = staging_.begin(node.inode, std::nullopt, {}, drivePathOf(node.inode));
    staged.unsent = true;
    staging_.record(staged, false);
    Created created;
    created.opened = openHandle(node.inode, flags, true, true);
    created.entry = Entry{node.inode, attributesOf(node)};
    co_return created;
}

QCoro::Task<DomainHost::Entry> DomainHost::makeDirectory(Inode parent, QString name,
                                                         CancellationToken cancel) {
    refuseName(parent, name);
    refuseLongPath(drivePathOf(parent), name, false);
    co_await ensureListed(parent, cancel);
    if (inTrash(parent)) {
        throw FileSystemError(EPERM);
    }
    if (table_.child(parent, name) != nullptr) {
        throw FileSystemError(EEXIST);
    }
    const auto made = co_await extension_->createItem(
        describe(QString(), existing(parent).identifier, name, FileProviderContentType::folder),
        std::nullopt, FileProviderCreateItemOptions(), nullptr, sending());
    misses_.remove({parent, name});
    table_.update(made.item);
    InodeTable::Node* node = table_.findIdentifier(made.item->itemIdentifier());
    if (node == nullptr || node->parent != parent) {
        throw FileSystemError(EIO);
    }
    wrote(node->inode);
    // A new folder holds nothing: no need to ask the drive.
    table_.setChildren(node->inode, {}, localChanges_);
    co_return Entry{node->inode, attributesOf(*node)};
}

QCoro::Task<qint64> DomainHost::write(quint64 handle, const char* data, qint64 size, qint64 offset,
                                      CancellationToken cancel) {
    const auto it = openFiles_.find(handle);
    if (it == openFiles_.end() || !it->writable) {
        throw FileSystemError(EBADF);
    }
    it->wrote = true;
    const Inode inode = it->inode;
    const bool append = it->append;
    const OperationQueue::Turn turn = co_await queue_.enter(inode, cancel);
    // A conflict may have ended the staging since the file was opened: writes then go on
    // from the drive's version.
    StagedFile* staged = co_await stage(inode, false, cancel);
    if (const auto open = openFiles_.find(handle); open != openFiles_.end()) {
        open->file = staged->file.open();
    }
    const qint64 at = append ? staged->size : offset;
    // What is written takes the disk before content nobody uses does; a write the disk has no
    // room for beyond its reserve is refused as a full disk refuses it, and what was written
    // before stays.
    if (!evictForRoom(newBytes(*staged, at, size))) {
        throw FileSystemError(ENOSPC);
    }
    staging_.write(*staged, data, size, at);
    co_return size;
}

QCoro::Task<struct stat> DomainHost::setAttributes(Inode inode, std::optional<qint64> size,
                                                   std::optional<timespec> modified,
                                                   std::optional<quint64> handle,
                                                   CancellationToken cancel) {
    if (!size && !modified) {
        co_return attributesOf(held(inode));
    }
    if (const auto through = handle ? openFiles_.find(*handle) : openFiles_.end();
        through != openFiles_.end() && through->writable) {
        through->wrote = true;
    }
    if (inTrash(inode)) {
        throw FileSystemError(EPERM);
    }
    if (held(inode).isFolder()) {
        if (size) {
            throw FileSystemError(EISDIR);
        }
        // No drive keeps a folder's time through the service: the mount does, while it runs.
        existing(inode).timeKept = modified;
        co_return attributesOf(existing(inode));
    }
    const OperationQueue::Turn turn = co_await queue_.enter(inode, cancel);
    if (size) {
        StagedFile* staged = co_await stage(inode, *size == 0, cancel);
        staging_.truncate(*staged, *size);
    }
    if (modified) {
        StagedFile* staged = staging_.find(inode);
        if (staged != nullptr && !staged->hollow && (staged->unsent || held(inode).gone)) {
            // Sent with the content, whose copy keeps the time (a deleted file's, never).
            staging_.setTime(*staged, *modified);
        } else if (staged != nullptr && !staged->hollow) {
            // Held for writers that read it: sent now, their edit goes on from the new version.
            co_await setTime(inode, *modified, sending());
        } else if (!held(inode).gone) {
            // Shown at once, and sent once the writers that hold the file let go of it (touch
            // sets the time of the file it opened; no close waits for that), or a moment later
            // for a file nobody holds. A time set again meanwhile replaces it.
            if (staged == nullptr) {
                staged = &staging_.hold(inode, held(inode).item->itemVersion().contentVersion);
            }
            staged->modified = modified;
            staged->timeUnsent = true;
            if (staged->writers == 0) {
                sendTimeSoon(inode, timeSendDelay);
            }
        } else {
            co_await setTime(inode, *modified, sending());
        }
    }
    if (const StagedFile* staged = staging_.find(inode);
        staged != nullptr && staged->writers == 0) {
        // A file nobody holds open (truncate(2), utimes(2)): no close will follow.
        co_await upload(inode, true, sending());
    }
    co_return attributesOf(held(inode));
}

QCoro::Task<void> DomainHost::setTime(Inode inode, timespec modified, CancellationToken cancel) {
    const InodeTable::Node& node = existing(inode);
    const QDateTime time = dateOf(modified);
    const QString folderIdentifier = node.parent != 0 ? existing(node.parent).identifier
                                                      : FileProviderItemIdentifier::rootContainer;
    const FileProviderItemFields timeField = Field::contentModificationDate;
    const QByteArray setOn = node.item->itemVersion().contentVersion;
    const auto changed = co_await extension_->modifyItem(
        describe(node.identifier, folderIdentifier, node.name, node.item->contentType(), time),
        node.item->itemVersion(), timeField, std::nullopt, FileProviderModifyItemOptions(), nullptr,
        cancel);
    table_.rebind(inode, changed.item);
    wrote(inode);
    if (StagedFile* staged = staging_.find(inode)) {
        // Held for a writer that wrote nothing since: its edit starts from the version now,
        // unless another device changed the file since the edit began (a conflict still).
        if (staged->baseVersion == setOn) {
            staged->baseVersion = changed.item->itemVersion().contentVersion;
        }
        staged->modified = modified;
    }
    showTimeSet(inode, modified);
}

void DomainHost::showTimeSet(Inode inode, timespec modified) {
    const QDateTime time = dateOf(modified);
    const std::optional<QDateTime> kept = existing(inode).item->contentModificationDate();
    if (!kept || std::abs(kept->msecsTo(time)) >= 1000) {
        // The drive keeps its own time: the mount shows the one set while it runs.
        existing(inode).timeKept = modified;
        if (!timesNotKeptLogged_) {
            timesNotKeptLogged_ = true;
            qCInfo(lcHost,
                   "the drive keeps no file times; the mount shows those set while it runs");
        }
    }
}

QCoro::Task<void> DomainHost::flush(quint64 handle, bool fsync, CancellationToken) {
    const auto it = openFiles_.constFind(handle);
    // A reader's close sends nothing; nor does a close that wrote nothing (a shell opens, hands
    // the descriptor on and closes the first): the writer's close, or the last release, sends
    // the file as its writer left it.
    if (it == openFiles_.constEnd() || !it->writable || (!fsync && !it->wrote)) {
        co_return;
    }
    const Inode inode = it->inode;
    std::exception_ptr failure;
    {
        const OperationQueue::Turn turn = co_await queue_.enter(inode, sending());
        if (fsync) {
            co_await sendHeldTime(inode, sending());
        }
        const StagedFile* staged = staging_.find(inode);
        if (staged == nullptr || !staged->unsent) {
            co_return;
        }
        try {
            co_await upload(inode, staged->writers == 1, sending());
            if (const auto sent = openFiles_.find(handle); sent != openFiles_.end()) {
                sent->wrote = false;
            }
        } catch (...) {
            // Content that stays staged goes up later (retried, or at the reconnection): the
            // file is kept, which is what close and fsync answer for. They fail only for
            // content that will not arrive.
            const StagedFile* kept = staging_.find(inode);
            if (kept == nullptr || !kept->unsent) {
                failure = std::current_exception();
            } else if (!extension_->isConnected()) {
                qCInfo(lcHost, "%s is kept until the drive is connected again",
                       qUtf8Printable(drivePathOf(inode)));
            }
        }
    }
    // Once close returns, the kernel shows what the upload made of the file. A close holds no
    // lock a notification needs, and the inode's turn is free again for the requests that may
    // hold one, so this wait always ends.
    if (notifier_ != nullptr) {
        co_await notifier_->drained().wait(CancellationToken());
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> DomainHost::upload(Inode inode, bool closing, CancellationToken cancel) {
    StagedFile* staged = staging_.find(inode);
    InodeTable::Node* node = table_.find(inode);
    if (staged == nullptr || !staged->unsent || node == nullptr || node->gone) {
        co_return;  // nothing to send, or deleted meanwhile
    }
    const QString path = drivePathOf(inode);
    if (!path.isEmpty()) {
        staged->drivePath = path;
    }
    staging_.record(*staged, closing || staged->writers == 0);

    const QString name = node->name;
    const Inode folder = node->parent;
    const QString folderIdentifier =
        folder != 0 ? existing(folder).identifier : FileProviderItemIdentifier::rootContainer;
    const QString contents = staged->path;
    // Nothing reaches the drive while disconnected: an attempt refused so cannot have landed.
    const bool sent = extension_->isConnected();
    std::exception_ptr failure;
    if (!staged->unconfirmed.isEmpty()) {
        try {
            co_await settleUnconfirmed(inode, folderIdentifier, name, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        staged = staging_.find(inode);
        if (staged == nullptr) {
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return;  // deleted meanwhile
        }
    }
    // Built before they are awaited: g++ 12 miscompiles braced initializers inside a
    // co_await expression.
    const FileProviderItemVersion base{staged->baseVersion, {}};
    const FileProviderItemFields contentsField = Field::contents;
    // An earlier attempt that failed may have put the content on the drive all the same.
    const FileProviderModifyItemOptions modifyOptions =
        staged->mayHaveLanded ? FileProviderModifyItemOption::mayAlreadyExist
                              : FileProviderModifyItemOptions();
    const FileProviderCreateItemOptions createOptions =
        staged->mayHaveLanded ? FileProviderCreateItemOption::mayAlreadyExist
                              : FileProviderCreateItemOptions();
    std::optional<FileProviderReplicatedExtension::WriteResult> result;
    // A file the drive had, saved anew because the drive no longer has it there.
    const bool wasOnDrive = staged->identifier.has_value();
    bool created = false;
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (staged->identifier) {
            try {
                result = co_await extension_->modifyItem(
                    describe(*staged->identifier, folderIdentifier, name,
                             FileProviderContentType::data),
                    base, contentsField, contents, modifyOptions, nullptr, cancel);
            } catch (const FileProviderError& error) {
                if (error.code() != FileProviderError::Code::noSuchItem) {
                    throw;
                }
                // The drive no longer has the item: the edit is saved as a new file there.
                qCInfo(lcHost, "%s is gone from the drive; saving it anew", qUtf8Printable(path));
            }
        }
        if (!result) {
            created = true;
            result = co_await extension_->createItem(
                describe(QString(), folderIdentifier, name, FileProviderContentType::data),
                contents, createOptions, nullptr, cancel);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    staged = staging_.find(inode);
    // The drive can never take the content as it is, or refuses it to this user: sending it
    // again would fail again.
    if (const auto code = failure ? ErrnoMapping::providerCode(failure) : std::nullopt;
        staged != nullptr && code && FileProviderError::isRefusedForGood(*code)) {
        setAside(inode, path, *code);
        std::rethrow_exception(failure);
    }
    if (failure) {
        qCWarning(lcHost, "upload of %s failed: %s", qUtf8Printable(path),
                  qUtf8Printable(describeFailure(failure)));
        if (staged != nullptr) {
            staged->failed = true;
            staged->mayHaveLanded = staged->mayHaveLanded || sent;
            reportFailedUploads();
            if (staged->writers == 0) {
                scheduleRetry(inode);
            }
        }
        std::rethrow_exception(failure);
    }

    table_.rebind(inode, result->item);
    wrote(inode);
    if (result->shouldFetchContent) {
        // The edit went to a conflict copy beside the file, which is the drive's again: its
        // staged content and every page the kernel holds of it go.
        dropStaging(inode);
        openedVersions_.remove(inode);
        notify({{Notification::Kind::content, inode, {}}});
        if (folder != 0) {
            markStale(folder);
        }
        co_return;
    }
    if (staged != nullptr) {
        staged->identifier = result->item->itemIdentifier();
        staged->baseVersion = result->item->itemVersion().contentVersion;
        staged->unsent = false;
        staged->failed = false;
        staged->mayHaveLanded = false;
        staging_.confirm(*staged);
        staged->retryDelay = {};
        // The drive's time is the file's now: the staging file's, as the kernel stamped it, or
        // the one set on it, which a drive that keeps no times leaves to the mount to show.
        if (staged->modified) {
            showTimeSet(inode, *staged->modified);
        }
        staged->modified.reset();
        staging_.forget(*staged);
        reportFailedUploads();
    }
    // The kernel's pages are the bytes the drive now has.
    openedVersions_.insert(inode, result->item->itemVersion().contentVersion);
    if (staged != nullptr && staged->writers == 0) {
        finishStaging(inode);
    }
    if (created && result->item->filename() != name) {
        // The name was taken on the drive meanwhile: the file went to its conflict copy. A new
        // file says so at its close; an edit of one the drive no longer had is saved.
        qCWarning(lcHost, "%s was taken on the drive; saved as %s", qUtf8Printable(path),
                  qUtf8Printable(result->item->filename()));
        if (folder != 0) {
            notify({{Notification::Kind::entry, folder, name.toUtf8()}});
            markStale(folder);
        }
        if (!wasOnDrive) {
            throw FileSystemError(EEXIST);
        }
    }
}

QCoro::Task<void> DomainHost::settleUnconfirmed(Inode inode, QString folderIdentifier, QString name,
                                                CancellationToken cancel) {
    StagedFile* staged = staging_.find(inode);
    const QString earlier = staged->unconfirmed;
    const std::optional<QString> identifier = staged->identifier;
    const FileProviderItemVersion base{staged->baseVersion, {}};
    const FileProviderItemFields contentsField = Field::contents;
    const FileProviderModifyItemOptions modifyOptions =
        FileProviderModifyItemOption::mayAlreadyExist;
    const FileProviderCreateItemOptions createOptions =
        FileProviderCreateItemOption::mayAlreadyExist;
    std::optional<FileProviderReplicatedExtension::WriteResult> result;
    if (identifier) {
        try {
            result = co_await extension_->modifyItem(
                describe(*identifier, folderIdentifier, name, FileProviderContentType::data), base,
                contentsField, earlier, modifyOptions, nullptr, cancel);
        } catch (const FileProviderError& error) {
            if (error.code() != FileProviderError::Code::noSuchItem) {
                throw;
            }
        }
    }
    if (!result) {
        result = co_await extension_->createItem(
            describe(QString(), folderIdentifier, name, FileProviderContentType::data), earlier,
            createOptions, nullptr, cancel);
    }
    staged = staging_.find(inode);
    if (staged == nullptr) {
        co_return;
    }
    if (!result->shouldFetchContent) {
        // The drive has the earlier content (landed then, or sent now): the edit goes on from
        // there. Otherwise another device changed the file meanwhile, and the edit is a conflict
        // from the version it started from.
        table_.rebind(inode, result->item);
        wrote(inode);
        staged->identifier = result->item->itemIdentifier();
        staged->baseVersion = result->item->itemVersion().contentVersion;
    }
    qCInfo(lcHost, "settled what an earlier upload of %s did before sending its changes",
           qUtf8Printable(drivePathOf(inode)));
    staged->mayHaveLanded = false;
    staging_.confirm(*staged);
}

void DomainHost::setAside(Inode inode, const QString& path, FileProviderError::Code why) {
    const QString kept = staging_.setAside(inode);
    qCWarning(lcHost, "the drive cannot take %s (%s); its content is kept as %s, not uploaded",
              qUtf8Printable(path),
              why == FileProviderError::Code::excludedFromSync ? "its name or its size"
                                                               : "it refuses this user the write",
              kept.isEmpty() ? "a file of the staging folder until the host starts again"
                             : qUtf8Printable(kept));
    reportFailedUploads();
    if (const InodeTable::Node* node = table_.find(inode); node != nullptr && node->local) {
        removeGone(inode);  // never on the drive
    } else if (node != nullptr) {
        // The drive's version shows again.
        openedVersions_.remove(inode);
        notify({{Notification::Kind::content, inode, {}}});
    }
}

void DomainHost::dropStaging(Inode inode) {
    staging_.drop(inode);
    reportFailedUploads();
    table_.letGo(inode);
}

QCoro::Task<void> DomainHost::keepForHandles(Inode inode, CancellationToken cancel) {
    const InodeTable::Node& node = existing(inode);
    const StagedFile* staged = staging_.find(inode);
    if (node.handles > 0 && !node.isFolder() && (staged == nullptr || staged->hollow)) {
        co_await stage(inode, false, cancel);
    }
}

void DomainHost::settleDeleted(Inode inode) {
    StagedFile* staged = staging_.find(inode);
    const InodeTable::Node* node = table_.find(inode);
    if (staged == nullptr || (node != nullptr && !node->gone)) {
        return;
    }
    if (node == nullptr || (node->handles == 0 && staged->writers == 0)) {
        dropStaging(inode);
        return;
    }
    if (staged->hollow) {
        return;  // nothing of it was staged
    }
    // Read and written on until the last handle lets go; no journal names it for an upload.
    staged->unsent = false;
    staged->failed = false;
    staging_.forget(*staged);
    reportFailedUploads();
}

void DomainHost::reportFailedUploads() {
    qint64 failed = 0;
    for (const Inode inode : staging_.inodes()) {
        failed += staging_.find(inode)->failed ? 1 : 0;
    }
    extension_->transfers().setFailedUploads(failed);
}

void DomainHost::finishStaging(Inode inode) {
    const InodeTable::Node* node = table_.find(inode);
    std::optional<StagedFile> staged = staging_.take(inode);
    if (!staged) {
        return;
    }
    if (staged->hollow) {
        return;
    }
    if (node != nullptr && !node->gone && !node->local &&
        node->item->documentSize() == staged->size) {
        cache_.adopt(node->item, staged->path, staged->file.held(), staged->size);
        cacheLimit_.used(node->identifier, CacheLimit::footprint(cache_.pathOf(node->identifier)));
        trimCache();
    } else {
        QFile::remove(staged->path);
    }
}

QCoro::Task<void> DomainHost::released(Inode inode) {
    const OperationQueue::Turn turn = co_await queue_.enter(inode, CancellationToken());
    StagedFile* staged = staging_.find(inode);
    if (staged == nullptr || --staged->writers > 0) {
        co_return;
    }
    const InodeTable::Node* node = table_.find(inode);
    if (node == nullptr || node->gone) {
        settleDeleted(inode);
    } else if (staged->unsent) {
        // Changed after the writer's close (pages of a mapping written back late): the last
        // release sends them.
        staging_.record(*staged, true);
        try {
            co_await upload(inode, true, CancellationToken());
        } catch (...) {
            // Logged by the upload, which tries again later.
        }
    } else if (staged->hollow) {
        co_await endHold(inode);
    } else {
        finishStaging(inode);
    }
}

QCoro::Task<void> DomainHost::sendHeldTime(Inode inode, CancellationToken cancel) {
    const auto unsent = [this, inode]() -> std::optional<timespec> {
        const StagedFile* staged = staging_.find(inode);
        return staged != nullptr && staged->hollow && staged->timeUnsent ? staged->modified
                                                                         : std::nullopt;
    };
    if (!unsent()) {
        co_return;
    }
    // A few at a time: the first ones a service is sent each make it derive the stand-ins' key,
    // and a burst of them would keep the mount's requests waiting.
    const OperationQueue::Turn lane = co_await timeSends_.enter(inode % timeSendLanes, cancel);
    const std::optional<timespec> time = unsent();
    if (!time) {
        co_return;
    }
    co_await setTime(inode, *time, cancel);
    if (StagedFile* sent = staging_.find(inode); sent != nullptr && sent->hollow) {
        sent->timeUnsent = false;
    }
}

QCoro::Task<void> DomainHost::endHold(Inode inode) {
    try {
        co_await sendHeldTime(inode, sending());
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        const std::optional<FileProviderError::Code> code = ErrnoMapping::providerCode(failure);
        const bool forGood = code && (*code == FileProviderError::Code::noSuchItem ||
                                      FileProviderError::isRefusedForGood(*code));
        if (StagedFile* staged = staging_.find(inode); staged != nullptr && !forGood) {
            // Shown meanwhile, and sent again: when the drive is connected again, or after a
            // while, twice as long after each further failure.
            qCInfo(lcHost, "the time set on %s is kept to be sent again: %s",
                   qUtf8Printable(drivePathOf(inode)), qUtf8Printable(describeFailure(failure)));
            const auto delay = std::max(staged->retryDelay, firstRetry);
            staged->retryDelay = std::min(delay * 2, lastRetry);
            if (staged->writers == 0) {
                sendTimeSoon(inode, delay);
            }
            co_return;
        }
        qCWarning(lcHost, "the time set on %s did not reach the drive: %s",
                  qUtf8Printable(drivePathOf(inode)), qUtf8Printable(describeFailure(failure)));
        notify({{Notification::Kind::content, inode, {}}});  // the drive's time shows again
    }
    if (const StagedFile* staged = staging_.find(inode);
        staged != nullptr && staged->hollow && staged->writers == 0) {
        staging_.drop(inode);
    }
}

QCoro::Task<void> DomainHost::sendTimeLater(Inode inode) {
    const OperationQueue::Turn turn = co_await queue_.enter(inode, CancellationToken());
    if (const StagedFile* staged = staging_.find(inode);
        staged != nullptr && staged->hollow && staged->writers == 0) {
        co_await endHold(inode);
    }
}

QCoro::Task<void> DomainHost::sendTimeSoon(Inode inode, std::chrono::milliseconds delay) {
    StagedFile* staged = staging_.find(inode);
    if (staged == nullptr || staged->retryScheduled || stopping_.isCancelled() ||
        !extension_->isConnected()) {
        co_return;  // sent by the one scheduled, at the reconnection, or lost with the stop
    }
    staged->retryScheduled = true;
    co_await sleepFor(delay, stopping_);
    if (StagedFile* waited = staging_.find(inode); waited != nullptr && waited->hollow) {
        waited->retryScheduled = false;
        if (!stopping_.isCancelled()) {
            co_await sendTimeLater(inode);
        }
    }
}

QCoro::Task<void> DomainHost::sendHeldTimes(std::chrono::milliseconds within) {
    // A drive that does not answer holds the mount's end up no longer than `within`.
    const CancellationToken enough;
    const CancellationToken done;
    [](std::chrono::milliseconds within, CancellationToken enough,
       CancellationToken done) -> QCoro::Task<void> {
        co_await sleepFor(within, done);
        enough.cancel();
    }(within, enough, done);
    for (const Inode inode : staging_.inodes()) {
        // Also one still held by a writer: touch has closed the file, but the kernel hands the
        // host no release any more; a change of a writer that was fetching the content ended
        // with its request.
        const StagedFile* staged = staging_.find(inode);
        if (staged == nullptr || !staged->hollow || !staged->timeUnsent) {
            continue;
        }
        const QString path = drivePathOf(inode);
        try {
            if (!extension_->isConnected()) {
                throw FileSystemError(ENETDOWN);
            }
            if (enough.isCancelled()) {
                throw FileSystemError(ETIMEDOUT);
            }
            const OperationQueue::Turn turn = co_await queue_.enter(inode, enough);
            co_await sendHeldTime(inode, enough);
        } catch (...) {
            qCWarning(
                lcHost, "the time set on %s did not reach the drive before the mount ended: %s",
                qUtf8Printable(path), qUtf8Printable(describeFailure(std::current_exception())));
        }
    }
    done.cancel();
}

void DomainHost::scheduleRetry(Inode inode) {
    StagedFile* staged = staging_.find(inode);
    // While disconnected nothing is tried; reconnecting tries every unsent file.
    if (staged == nullptr || staged->retryScheduled || stopping_.isCancelled() ||
        !extension_->isConnected()) {
        return;
    }
    const auto delay = std::max(staged->retryDelay, firstRetry);
    staged->retryDelay = std::min(delay * 2, lastRetry);
    staged->retryScheduled = true;
    retryLater(inode, delay, retryWake_);
}

QCoro::Task<void> DomainHost::retryLater(Inode inode, std::chrono::milliseconds delay,
                                         CancellationToken wake) {
    co_await sleepFor(delay, wake);
    StagedFile* staged = staging_.find(inode);
    if (stopping_.isCancelled() || staged == nullptr) {
        co_return;
    }
    staged->retryScheduled = false;
    if (!staged->unsent || staged->writers > 0) {
        co_return;  // the writer's close uploads
    }
    try {
        const OperationQueue::Turn turn = co_await queue_.enter(inode, CancellationToken());
        co_await upload(inode, true, CancellationToken());
    } catch (...) {
        // Logged by the upload, which tries again later.
    }
}

void DomainHost::retryUnsent() {
    retryWake_.cancel();
    retryWake_ = CancellationToken();
    for (const Inode inode : staging_.inodes()) {
        StagedFile* staged = staging_.find(inode);
        staged->retryDelay = {};
        if (staged->unsent && staged->writers == 0) {
            scheduleRetry(inode);
        } else if (staged->hollow && staged->writers == 0) {
            sendTimeLater(inode);
        }
    }
}

QCoro::Task<void> DomainHost::remove(Inode parent, QString name, bool folder,
                                     CancellationToken cancel) {
    co_await ensureListed(parent, cancel);
    const InodeTable::Node* found = table_.child(parent, name);
    if (found == nullptr) {
        throw FileSystemError(ENOENT);
    }
    const Inode inode = found->inode;
    if (found->isFolder() != folder) {
        throw FileSystemError(folder ? ENOTDIR : EISDIR);
    }
    if (!allows(*found, Capability::allowsDeleting)) {
        throw FileSystemError(EPERM);
    }
    const OperationQueue::Turn turn = co_await queue_.enter(inode, cancel);
    InodeTable::Node& node = existing(inode);
    if (node.local && !mayBeOnDrive(node)) {
        // Never uploaded: only the mount had it.
        table_.remove(node.identifier);
        wrote(inode);
        settleDeleted(inode);
        co_return;
    }
    if (folder) {
        for (const Inode child : std::as_const(node.children)) {
            if (existing(child).local) {
                throw FileSystemError(ENOTEMPTY);
            }
        }
    }
    co_await keepForHandles(inode, cancel);
    // Changes not sent yet go first, so the drive deletes what the mount showed. A file whose
    // upload may have landed unanswered is so found on the drive, and deleted there too.
    try {
        co_await upload(inode, false, sending());
    } catch (const FileSystemError& error) {
        if (error.number() != EEXIST) {
            throw;  // not taken to the drive, nor deleted
        }
        // Its name was taken on the drive: it went to its conflict copy, deleted below.
    }
    if (existing(inode).local) {
        throw FileSystemError(EIO);
    }
    const QString identifier = existing(inode).identifier;
    co_await extension_->deleteItem(identifier, existing(inode).item->itemVersion(),
                                    FileProviderDeleteItemOptions(), sending());
    table_.remove(identifier);
    wrote(inode);
    settleDeleted(inode);
}

QCoro::Task<void> DomainHost::rename(Inode parent, QString name, Inode newParent, QString newName,
                                     unsigned flags, CancellationToken cancel) {
    if ((flags & ~unsigned(RENAME_NOREPLACE)) != 0) {
        throw FileSystemError(EINVAL);  // RENAME_EXCHANGE and RENAME_WHITEOUT
    }
    refuseName(newParent, newName);
    refuseLongPath(drivePathOf(newParent), newName, false);
    co_await ensureListed(parent, cancel);
    co_await ensureListed(newParent, cancel);
    const InodeTable::Node* found = table_.child(parent, name);
    if (found == nullptr) {
        throw FileSystemError(ENOENT);
    }
    const Inode inode = found->inode;
    if (inode == InodeTable::trashInode ||
        (name != newName && !allows(*found, Capability::allowsRenaming)) ||
        (parent != newParent && !allows(*found, Capability::allowsReparenting))) {
        throw FileSystemError(EPERM);
    }
    const OperationQueue::Turn turn = co_await queue_.enter(inode, cancel);
    const InodeTable::Node* target = table_.child(newParent, newName);
    if (target != nullptr && target->inode == inode) {
        co_return;
    }
    // rename(2) replaces what stands at the target on purpose; one the mount does not show
    // was put there behind it and stays.
    const bool replacing = flags == 0 && target != nullptr;
    if (replacing && target->isFolder()) {
        for (const Inode child : std::as_const(target->children)) {
            if (existing(child).local) {
                throw FileSystemError(ENOTEMPTY);
            }
        }
    }
    const QString targetIdentifier = target != nullptr ? target->identifier : QString();
    if (replacing) {
        co_await keepForHandles(target->inode, cancel);
    }

    if (inTrash(parent)) {
        if (inTrash(newParent)) {
            throw FileSystemError(EPERM);
        }
        co_await restore(inode, newParent, newName, replacing, sending());
        co_return;
    }
    if (newParent == InodeTable::trashInode) {
        if (!allows(existing(inode), Capability::allowsTrashing)) {
            throw FileSystemError(EPERM);  // folders are deleted, never trashed
        }
        co_await upload(inode, false, sending());
        const auto trashed = co_await extension_->modifyItem(
            describe(existing(inode).identifier, FileProviderItemIdentifier::trashContainer,
                     existing(inode).name, existing(inode).item->contentType()),
            existing(inode).item->itemVersion(), Field::parentItemIdentifier, std::nullopt,
            FileProviderModifyItemOptions(), nullptr, sending());
        table_.rebind(inode, trashed.item);
        wrote(inode);
        // The item lands under its former path in the trash, not where the kernel put it.
        notify({{Notification::Kind::entry, newParent, newName.toUtf8()}});
        markStale(InodeTable::trashInode);
        co_return;
    }
    if (inTrash(newParent)) {
        throw FileSystemError(EPERM);
    }

    InodeTable::Node& node = existing(inode);
    if (node.local && !replacing && !mayBeOnDrive(node)) {
        // Never uploaded: it is made on the drive under the name it has when it is.
        table_.place(inode, newParent, newName);
        wrote(inode);
        co_return;
    }
    co_await upload(inode, false, sending());
    FileProviderItemFields fields;
    if (existing(inode).parent != newParent) {
        fields |= Field::parentItemIdentifier;
    }
    if (existing(inode).name != newName) {
        fields |= Field::filename;
    }
    const auto moved = co_await extension_->modifyItem(
        describe(existing(inode).identifier, existing(newParent).identifier, newName,
                 existing(inode).item->contentType()),
        existing(inode).item->itemVersion(), fields, std::nullopt,
        replacing ? FileProviderModifyItemOption::replacesExistingItem
                  : FileProviderModifyItemOptions(),
        nullptr, sending());
    if (!targetIdentifier.isEmpty() && targetIdentifier != moved.item->itemIdentifier()) {
        if (const InodeTable::Node* replaced = table_.findIdentifier(targetIdentifier)) {
            const Inode replacedInode = replaced->inode;
            wrote(replacedInode);
            table_.remove(targetIdentifier);
            settleDeleted(replacedInode);
        }
    }
    table_.rebind(inode, moved.item);
    wrote(inode);
}

QCoro::Task<void> DomainHost::restore(Inode inode, Inode newParent, QString newName, bool replacing,
                                      CancellationToken cancel) {
    const Inode oldParent = existing(inode).parent;
    const QString oldName = existing(inode).name;
    // Back to its former path first, which must be free.
    const auto restored = co_await extension_->modifyItem(
        describe(existing(inode).identifier, existing(newParent).identifier, newName,
                 existing(inode).item->contentType()),
        existing(inode).item->itemVersion(), Field::parentItemIdentifier, std::nullopt,
        FileProviderModifyItemOptions(), nullptr, cancel);
    table_.rebind(inode, restored.item);
    wrote(inode);
    const QString wanted = joined(drivePathOf(newParent), newName);
    if (table_.drivePath(*restored.item) == wanted) {
        co_return;
    }
    // Then to where it was asked.
    const FileProviderItemFields fields{Field::parentItemIdentifier, Field::filename};
    std::exception_ptr failure;
    try {
        const auto moved = co_await extension_->modifyItem(
            describe(restored.item->itemIdentifier(), existing(newParent).identifier, newName,
                     restored.item->contentType()),
            restored.item->itemVersion(), fields, std::nullopt,
            replacing ? FileProviderModifyItemOption::replacesExistingItem
                      : FileProviderModifyItemOptions(),
            nullptr, cancel);
        table_.rebind(inode, moved.item);
        wrote(inode);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // It stays at its former path; the kernel still sees it in the trash.
        notify({{Notification::Kind::entry, oldParent, oldName.toUtf8()}});
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> DomainHost::resumeUploads() {
    // Entries whose place cannot be found yet (the service does not answer, say) are tried
    // again later, as failed uploads are.
    std::chrono::milliseconds delay = firstRetry;
    while (!resumable_.isEmpty() && !stopping_.isCancelled()) {
        const QList<UploadJournalEntry> entries = std::exchange(resumable_, {});
        for (const UploadJournalEntry& entry : entries) {
            Inode inode = 0;
            try {
                inode = co_await resumedNode(entry);
                staging_.resume(inode, entry);
            } catch (...) {
                qCWarning(lcHost, "the unsent content of %s cannot be placed yet",
                          qUtf8Printable(entry.path));
                resumable_.append(entry);
                continue;
            }
            qCInfo(lcHost, "resuming the upload of %s", qUtf8Printable(entry.path));
            try {
                const OperationQueue::Turn turn = co_await queue_.enter(inode, CancellationToken());
                co_await upload(inode, true, CancellationToken());
            } catch (...) {
                // Logged by the upload, which tries again later.
            }
        }
        if (!resumable_.isEmpty()) {
            co_await sleepFor(delay, retryWake_);
            delay = std::min(delay * 2, lastRetry);
        }
    }
}

QCoro::Task<DomainHost::Inode> DomainHost::resumedNode(UploadJournalEntry entry) {
    QStringList names = entry.path.split(u'/');
    const QString name = names.takeLast();
    Inode folder = InodeTable::rootInode;
    for (const QString& step : std::as_const(names)) {
        co_await ensureListed(folder, CancellationToken());
        const InodeTable::Node* next = table_.child(folder, step);
        if (next == nullptr || !next->isFolder()) {
            throw FileSystemError(ENOENT);
        }
        folder = next->inode;
    }
    co_await ensureListed(folder, CancellationToken());
    if (entry.identifier) {
        if (const InodeTable::Node* shown = table_.child(folder, name);
            shown != nullptr && shown->identifier == *entry.identifier) {
            co_return shown->inode;
        }
        try {
            // Still at its path (the folder not listed yet): its node. Elsewhere, the
            // identifier stands for another file now, and the edit is made anew at its path.
            const FileProviderItemPointer item = extension_->item(*entry.identifier);
            if (table_.drivePath(*item) == entry.path) {
                table_.update(item);
                co_return table_.findIdentifier(*entry.identifier)->inode;
            }
        } catch (const FileProviderError&) {
            // Gone from the drive: made anew at its path.
        }
    }
    const InodeTable::Node& node = table_.addLocal(
        folder, name, std::make_shared<LocalItem>(existing(folder).identifier, name));
    wrote(node.inode);
    co_return node.inode;
}

}  // namespace zephrilon
