// The host's writes: new files and folders, writes into staged files, their uploads at close
// and fsync (retried until the drive has them), deletes, renames, trashing and restoring.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <QFile>
#include <algorithm>
#include <cerrno>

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

// The service keeps names whole only without line breaks; such a name is refused before
// anything is sent.
void refuseName(const QString& name) {
    if (name.contains(u'\n') || name.contains(u'\r')) {
        throw FileSystemError(EINVAL);
    }
}

QString joined(const QString& folder, const QString& name) {
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

FileProviderItemPointer describe(const QString& identifier, const QString& parent,
                                 const QString& name, const QString& contentType) {
    return std::make_shared<FileProviderItemTemplate>(identifier, parent, name, contentType);
}

bool allows(const InodeTable::Node& node, Capability capability) {
    return node.item->capabilities().testFlag(capability);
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
    if (const StagedFile* staged = staging_.find(node.inode)) {
        attributes.st_size = staged->size;
        attributes.st_blocks = (staged->size + 511) / 512;
        if (staged->modified) {
            attributes.st_mtim = *staged->modified;
            attributes.st_ctim = *staged->modified;
        }
    }
    return attributes;
}

DomainHost::OpenedFile DomainHost::openHandle(Inode inode, int flags, bool writable,
                                              bool keepCache) {
    OpenedFile opened;
    opened.handle = nextHandle_++;
    opened.keepCache = keepCache;
    OpenFile file{inode, nullptr, ReadPattern{}, writable, (flags & O_APPEND) != 0};
    openFiles_.insert(opened.handle, file);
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

bool DomainHost::isOpenForWriting(Inode inode) const {
    const StagedFile* staged = staging_.find(inode);
    return staged != nullptr && staged->writers > 0;
}

QCoro::Task<StagedFile*> DomainHost::stage(Inode inode, bool empty, CancellationToken cancel) {
    if (StagedFile* staged = staging_.find(inode)) {
        co_return staged;
    }
    // The version the edit starts from is the one the catalog knows now.
    FileProviderItemPointer item = extension_->item(existing(inode).identifier);
    table_.update(item);
    QString fetched;
    if (!empty) {
        auto contents = co_await extension_->fetchContents(
            item->itemIdentifier(), item->itemVersion(), std::make_shared<Progress>(), cancel);
        fetched = contents.path;
        item = contents.item;
    }
    if (StagedFile* staged = staging_.find(inode)) {
        co_return staged;  // staged while the content came
    }
    StagedFile& staged =
        staging_.begin(inode, item->itemIdentifier(), item->itemVersion().contentVersion,
                       drivePathOf(inode), fetched);
    staged.unsent = empty;
    co_return &staged;
}

QCoro::Task<DomainHost::Created> DomainHost::create(Inode parent, QString name, int flags,
                                                    CancellationToken cancel) {
    refuseName(name);
    co_await ensureListed(parent, cancel);
    if (inTrash(parent)) {
        throw FileSystemError(EPERM);
    }
    if (table_.child(parent, name) != nullptr) {
        throw FileSystemError(EEXIST);
    }
    // Made on the drive at its first upload; until then the mount alone has it.
    auto item = std::make_shared<LocalItem>(existing(parent).identifier, name);
    InodeTable::Node& node = table_.addLocal(parent, name, item);
    ++localChanges_;
    StagedFile& staged =
        staging_.begin(node.inode, std::nullopt, {}, drivePathOf(node.inode), QString());
    staged.unsent = true;
    staging_.record(staged, false);
    Created created;
    created.opened = openHandle(node.inode, flags, true, true);
    created.entry = Entry{node.inode, attributesOf(node)};
    co_return created;
}

QCoro::Task<DomainHost::Entry> DomainHost::makeDirectory(Inode parent, QString name,
                                                         CancellationToken cancel) {
    refuseName(name);
    co_await ensureListed(parent, cancel);
    if (inTrash(parent)) {
        throw FileSystemError(EPERM);
    }
    if (table_.child(parent, name) != nullptr) {
        throw FileSystemError(EEXIST);
    }
    const auto made = co_await extension_->createItem(
        describe(QString(), existing(parent).identifier, name, FileProviderContentType::folder),
        std::nullopt, nullptr, cancel);
    table_.update(made.item);
    ++localChanges_;
    InodeTable::Node* node = table_.findIdentifier(made.item->itemIdentifier());
    if (node == nullptr || node->parent != parent) {
        throw FileSystemError(EIO);
    }
    // A new folder holds nothing: no need to ask the drive.
    table_.setChildren(node->inode, {});
    co_return Entry{node->inode, attributesOf(*node)};
}

QCoro::Task<qint64> DomainHost::write(quint64 handle, const char* data, qint64 size, qint64 offset,
                                      CancellationToken cancel) {
    const auto it = openFiles_.constFind(handle);
    if (it == openFiles_.constEnd() || !it->writable) {
        throw FileSystemError(EBADF);
    }
    const Inode inode = it->inode;
    const bool append = it->append;
    const OperationQueue::Turn turn = co_await queue_.enter(inode, cancel);
    // A conflict may have ended the staging since the file was opened: writes then go on
    // from the drive's version.
    StagedFile* staged = co_await stage(inode, false, cancel);
    staging_.write(*staged, data, size, append ? staged->size : offset);
    co_return size;
}

QCoro::Task<struct stat> DomainHost::setAttributes(Inode inode, std::optional<qint64> size,
                                                   CancellationToken cancel) {
    if (!size) {
        co_return attributesOf(existing(inode));
    }
    if (existing(inode).isFolder()) {
        throw FileSystemError(EISDIR);
    }
    if (inTrash(inode)) {
        throw FileSystemError(EPERM);
    }
    const OperationQueue::Turn turn = co_await queue_.enter(inode, cancel);
    StagedFile* staged = co_await stage(inode, *size == 0, cancel);
    staging_.truncate(*staged, *size);
    if (staged->writers == 0) {
        // truncate(2) of a file nobody holds open: no close will follow.
        co_await upload(inode, true, cancel);
    }
    co_return attributesOf(existing(inode));
}

QCoro::Task<void> DomainHost::flush(quint64 handle, CancellationToken cancel) {
    const auto it = openFiles_.constFind(handle);
    if (it == openFiles_.constEnd()) {
        co_return;
    }
    const Inode inode = it->inode;
    const bool writable = it->writable;
    std::exception_ptr failure;
    {
        const OperationQueue::Turn turn = co_await queue_.enter(inode, cancel);
        const StagedFile* staged = staging_.find(inode);
        if (staged == nullptr || !staged->unsent) {
            co_return;
        }
        try {
            co_await upload(inode, writable && staged->writers == 1, cancel);
        } catch (...) {
            failure = std::current_exception();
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
    // Built before they are awaited: g++ 12 miscompiles braced initializers inside a
    // co_await expression.
    const FileProviderItemVersion base{staged->baseVersion, {}};
    const FileProviderItemFields contentsField = Field::contents;
    std::optional<FileProviderReplicatedExtension::WriteResult> result;
    bool created = false;
    std::exception_ptr failure;
    try {
        if (staged->identifier) {
            try {
                result = co_await extension_->modifyItem(
                    describe(*staged->identifier, folderIdentifier, name,
                             FileProviderContentType::data),
                    base, contentsField, contents, FileProviderModifyItemOptions(), nullptr,
                    cancel);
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
                contents, nullptr, cancel);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    staged = staging_.find(inode);
    if (failure) {
        qCWarning(lcHost, "upload of %s failed: %s", qUtf8Printable(path),
                  qUtf8Printable(describeFailure(failure)));
        if (staged != nullptr && staged->writers == 0) {
            scheduleRetry(inode);
        }
        std::rethrow_exception(failure);
    }

    ++localChanges_;
    table_.rebind(inode, result->item);
    if (result->shouldFetchContent) {
        // The edit went to a conflict copy beside the file, which is the drive's again: its
        // staged content and every page the kernel holds of it go.
        staging_.drop(inode);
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
        staged->retryDelay = {};
        staging_.forget(*staged);
    }
    // The kernel's pages are the bytes the drive now has.
    openedVersions_.insert(inode, result->item->itemVersion().contentVersion);
    if (staged != nullptr && staged->writers == 0) {
        finishStaging(inode);
    }
    if (created && result->item->filename() != name) {
        // The name was taken on the drive meanwhile: the file went to its conflict copy.
        qCWarning(lcHost, "%s was taken on the drive; saved as %s", qUtf8Printable(path),
                  qUtf8Printable(result->item->filename()));
        if (folder != 0) {
            notify({{Notification::Kind::entry, folder, name.toUtf8()}});
            markStale(folder);
        }
        throw FileSystemError(EEXIST);
    }
}

void DomainHost::finishStaging(Inode inode) {
    const InodeTable::Node* node = table_.find(inode);
    std::optional<StagedFile> staged = staging_.take(inode);
    if (!staged) {
        return;
    }
    if (node != nullptr && !node->gone && !node->local &&
        node->item->documentSize() == staged->size) {
        cache_.adopt(node->item, staged->path, staged->file, staged->size);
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
        staging_.drop(inode);  // deleted while open
    } else if (staged->unsent) {
        staging_.record(*staged, true);
        scheduleRetry(inode);
    } else {
        finishStaging(inode);
    }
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
    if (node.local) {
        // Never uploaded: only the mount had it.
        if (!isOpenForWriting(inode)) {
            staging_.drop(inode);
        }
        table_.remove(node.identifier);
        ++localChanges_;
        co_return;
    }
    if (folder) {
        for (const Inode child : std::as_const(node.children)) {
            if (existing(child).local) {
                throw FileSystemError(ENOTEMPTY);
            }
        }
    }
    // Changes not sent yet go first, so the drive deletes what the mount showed.
    co_await upload(inode, false, cancel);
    const QString identifier = existing(inode).identifier;
    co_await extension_->deleteItem(identifier, existing(inode).item->itemVersion(),
                                    FileProviderDeleteItemOptions(), cancel);
    table_.remove(identifier);
    ++localChanges_;
    if (!isOpenForWriting(inode)) {
        staging_.drop(inode);
    }
}

QCoro::Task<void> DomainHost::rename(Inode parent, QString name, Inode newParent, QString newName,
                                     unsigned flags, CancellationToken cancel) {
    if ((flags & ~unsigned(RENAME_NOREPLACE)) != 0) {
        throw FileSystemError(EINVAL);  // RENAME_EXCHANGE and RENAME_WHITEOUT
    }
    refuseName(newName);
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

    if (inTrash(parent)) {
        if (inTrash(newParent)) {
            throw FileSystemError(EPERM);
        }
        co_await restore(inode, newParent, newName, replacing, cancel);
        co_return;
    }
    if (newParent == InodeTable::trashInode) {
        if (!allows(existing(inode), Capability::allowsTrashing)) {
            throw FileSystemError(EPERM);  // folders are deleted, never trashed
        }
        co_await upload(inode, false, cancel);
        const auto trashed = co_await extension_->modifyItem(
            describe(existing(inode).identifier, FileProviderItemIdentifier::trashContainer,
                     existing(inode).name, existing(inode).item->contentType()),
            existing(inode).item->itemVersion(), Field::parentItemIdentifier, std::nullopt,
            FileProviderModifyItemOptions(), nullptr, cancel);
        table_.rebind(inode, trashed.item);
        ++localChanges_;
        // The item lands under its former path in the trash, not where the kernel put it.
        notify({{Notification::Kind::entry, newParent, newName.toUtf8()}});
        markStale(InodeTable::trashInode);
        co_return;
    }
    if (inTrash(newParent)) {
        throw FileSystemError(EPERM);
    }

    InodeTable::Node& node = existing(inode);
    if (node.local && !replacing) {
        // Never uploaded: it is made on the drive under the name it has when it is.
        table_.place(inode, newParent, newName);
        ++localChanges_;
        co_return;
    }
    co_await upload(inode, false, cancel);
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
        nullptr, cancel);
    if (!targetIdentifier.isEmpty() && targetIdentifier != moved.item->itemIdentifier()) {
        if (const InodeTable::Node* replaced = table_.findIdentifier(targetIdentifier)) {
            if (!isOpenForWriting(replaced->inode)) {
                staging_.drop(replaced->inode);
            }
        }
        table_.remove(targetIdentifier);
    }
    table_.rebind(inode, moved.item);
    ++localChanges_;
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
    ++localChanges_;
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
        ++localChanges_;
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
            table_.update(extension_->item(*entry.identifier));
            co_return table_.findIdentifier(*entry.identifier)->inode;
        } catch (const FileProviderError&) {
            // Gone from the drive: made anew at its path.
        }
    }
    const InodeTable::Node& node = table_.addLocal(
        folder, name, std::make_shared<LocalItem>(existing(folder).identifier, name));
    ++localChanges_;
    co_return node.inode;
}

}  // namespace zephrilon
