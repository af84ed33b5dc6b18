#include "FileProvider/Host/DomainHost.h"

#include <fcntl.h>
#include <malloc.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>

#include "FileProvider/Host/ErrnoMapping.h"
#include "Platform/Core/Logging.h"
#include "Platform/FileProvider/FileProviderError.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// How long the drive's storage figures are taken as they are.
constexpr auto usageCacheTime = 60s;
// How often a disk found too full for the cache is looked at again.
constexpr auto diskCheckInterval = 5s;
// How long the kernel may keep a miss at most: long enough for a program's stat of a name and
// its create right after (cp), short enough that a miss the host fails to take back soon runs
// out.
constexpr auto missKeptAtMost = 1s;
// How many folders are listed ahead of a walk at once, and how many may wait for it.
constexpr int listingsAhead = 4;
constexpr qsizetype waitingAheadLimit = 4096;
// A change enumeration reporting this many items or more leaves much memory free when it is done.
constexpr qsizetype largeReport = 4096;
// The free space shown when the drive gives none: plenty, so that nothing refuses to copy in.
constexpr qint64 unknownFreeBytes = qint64(1) << 50;
constexpr unsigned long blockSize = 4096;

// Throws what an enumeration that failed (`error`), or did not finish (none: it was cancelled),
// answers: ENETDOWN when the drive was found unreachable while it ran.
QCoro::Task<void> enumerationFailed(ServedExtension& extension, const ServedExtension::Call& call,
                                    std::optional<FileProviderError> error) {
    const std::exception_ptr failure =
        error ? std::make_exception_ptr(*error) : std::make_exception_ptr(OperationCancelled());
    if (co_await extension.foundUnreachable(call, failure)) {
        throw FileSystemError(ENETDOWN);
    }
    if (!error) {
        throw OperationCancelled();
    }
    throw *error;
}

// Collects one page of an item enumeration.
class PageCollector : public FileProviderEnumerationObserver {
public:
    void didEnumerate(const QList<FileProviderItemPointer>& items) override {
        this->items += items;
    }
    void finishEnumerating(const std::optional<FileProviderPage>& nextPage) override {
        next = nextPage;
        finished.set();
    }
    void finishEnumeratingWithError(const FileProviderError& failure) override {
        error = failure;
        finished.set();
    }

    QList<FileProviderItemPointer> items;
    std::optional<FileProviderPage> next;
    std::optional<FileProviderError> error;
    LoopEvent finished;
};

// Collects one change enumeration.
class ChangeCollector : public FileProviderChangeObserver {
public:
    void didUpdate(const QList<FileProviderItemPointer>& items) override { updated += items; }
    void didDeleteItems(const QList<QString>& identifiers) override { deleted += identifiers; }
    void finishEnumeratingChanges(const FileProviderSyncAnchor& newAnchor, bool) override {
        anchor = newAnchor;
        finished.set();
    }
    void finishEnumeratingWithError(const FileProviderError& failure) override {
        error = failure;
        finished.set();
    }

    QList<FileProviderItemPointer> updated;
    QList<QString> deleted;
    FileProviderSyncAnchor anchor;
    std::optional<FileProviderError> error;
    LoopEvent finished;
};

}  // namespace

DomainHost::DomainHost(HostOptions options, std::unique_ptr<ServedExtension> extension,
                       InodeTable::PathOf pathOf)
    : options_(std::move(options)),
      extension_(std::move(extension)),
      table_(
          extension_->item(FileProviderItemIdentifier::rootContainer),
          extension_->item(FileProviderItemIdentifier::trashContainer), std::move(pathOf),
          [this](const QString& identifier) { dropContent(identifier); },
          [this](Inode inode) { return hasUnsentChanges(inode) || isOpenForWriting(inode); },
          [this](Inode folder, const QString& name) { named(folder, name); }),
      cache_(
          options_.cacheFolder, *extension_,
          [this](const QString& identifier, qint64 size) { contentEnded(identifier, size); },
          [this](const QString& identifier, bool whole) {
              extension_->materializationChanged(identifier, whole);
          },
          [this](const QString& identifier) { countCached(identifier); },
          [this](const QString& identifier, qint64 bytes) {
              return evictForRoom(bytes, identifier);
          }),
      cacheLimit_(options_.cacheFolder, options_.cacheLimit),
      staging_(options_.stagingFolder),
      resumable_(staging_.recover()) {
    extension_->setReachedAgain([this] { caughtUp(); });
    extension_->setCatalogReplaced([this] { catalogReplaced(); });
    // Whether the disk is too full for the cache is found again by the reads to come.
    setDiskTooFull(false);
    diskCheck_.setInterval(diskCheckInterval);
    QObject::connect(&diskCheck_, &QTimer::timeout, [this] { checkDiskRoom(); });
    diskCheck_.start();
    QFile stored(anchorPath());
    if (stored.open(QIODevice::ReadOnly)) {
        const QJsonValue anchor =
            QJsonDocument::fromJson(stored.readAll()).object().value(QStringLiteral("anchor"));
        if (anchor.isString()) {
            anchor_ = anchor.toString().toUtf8();
        }
    }
}

DomainHost::~DomainHost() {
    // Whether the disk is too full is for the running host to say.
    setDiskTooFull(false);
}

double DomainHost::kernelCacheSeconds() const {
    return double(options_.folderCacheTime.count());
}

InodeTable::Node& DomainHost::existing(Inode inode) {
    InodeTable::Node* node = table_.find(inode);
    if (node == nullptr || node->gone) {
        throw FileSystemError(ENOENT);
    }
    return *node;
}

InodeTable::Node& DomainHost::held(Inode inode) {
    InodeTable::Node* node = table_.find(inode);
    if (node == nullptr || (node->gone && node->handles == 0)) {
        throw FileSystemError(ENOENT);
    }
    return *node;
}

void DomainHost::looked(Inode inode) {
    if (InodeTable::Node* node = table_.find(inode)) {
        ++node->lookups;
    }
}

void DomainHost::forget(Inode inode, quint64 count) {
    InodeTable::Node* node = table_.find(inode);
    if (node == nullptr) {
        return;
    }
    node->lookups -= std::min(node->lookups, count);
    if (node->lookups == 0) {
        table_.letGo(inode);
        sweep();
    }
}

void DomainHost::sweep() {
    const QList<Inode> erased =
        table_.sweep([this](Inode inode) { return staging_.find(inode) != nullptr; });
    for (const Inode inode : erased) {
        openedVersions_.remove(inode);
        listedChanges_.remove(inode);
    }
}

void DomainHost::wrote(Inode inode) {
    if (InodeTable::Node* node = table_.find(inode)) {
        node->writtenAt = ++localChanges_;
    }
}

QCoro::Task<void> DomainHost::ensureListed(Inode folder, CancellationToken cancel) {
    const InodeTable::Node& node = existing(folder);
    if (!node.isFolder()) {
        throw FileSystemError(ENOTDIR);
    }
    // While disconnected, what the host holds is all there is.
    if (node.listed && (InodeTable::Clock::now() - node.listedAt < options_.folderCacheTime ||
                        !extension_->isConnected())) {
        co_return;
    }
    auto shared = loads_.value(folder);
    if (!shared) {
        shared = std::make_shared<FolderLoad>();
        loads_.insert(folder, shared);
        load(folder, shared);
    }
    ++shared->waiters;
    const bool done = co_await shared->done.wait(cancel);
    --shared->waiters;
    if (!done) {
        if (shared->waiters == 0) {
            shared->cancel.cancel();
        }
        throw OperationCancelled();
    }
    if (shared->error) {
        std::rethrow_exception(shared->error);
    }
}

QCoro::Task<void> DomainHost::load(Inode folder, std::shared_ptr<FolderLoad> shared) {
    QString identifier;
    qsizetype reported = 0;
    try {
        InodeTable::Node& node = existing(folder);
        identifier = node.identifier;
        const quint64 askedAt = localChanges_;
        if (!node.listed) {
            if (!anchor_) {
                // Everything written after this anchor comes with the next change enumeration,
                // so a folder listed now misses nothing later.
                setAnchor(co_await currentAnchor(identifier));
            }
            const auto items = co_await enumerateItems(identifier, shared->cancel);
            table_.setChildren(folder, items, askedAt);
        } else {
            const FileProviderSyncAnchor asked = *anchor_;
            const Changes changes = co_await enumerateChanges(identifier, asked, shared->cancel);
            reported = changes.updated.size();
            // Sent after this request's reply: it holds the folder's lock they need.
            notify(applyChanges(changes, asked, askedAt));
            if (InodeTable::Node* refreshed = table_.find(folder); refreshed && refreshed->listed) {
                refreshed->listedAt = InodeTable::Clock::now();
            }
        }
    } catch (const FileProviderError& failure) {
        if (failure.code() == FileProviderError::Code::noSuchItem) {
            table_.remove(identifier);
        }
        shared->error = std::current_exception();
    } catch (...) {
        shared->error = std::current_exception();
    }
    if (shared->error) {
        try {
            std::rethrow_exception(shared->error);
        } catch (const std::exception& failure) {
            qCInfo(lcHost, "listing a folder failed: %s", failure.what());
        }
    }
    loads_.remove(folder);
    shared->done.set();
    if (reported >= largeReport) {
        // The first change enumeration after a walk reports every row the walk's listings
        // wrote, whose nodes keep the items they have: what the report took is given back.
        ::malloc_trim(0);
    }
}

QCoro::Task<QList<FileProviderItemPointer>> DomainHost::enumerateItems(QString container,
                                                                       CancellationToken cancel) {
    const std::unique_ptr<FileProviderEnumerator> enumerator = extension_->enumerator(container);
    const auto call = extension_->beginCall(cancel);
    QList<FileProviderItemPointer> items;
    FileProviderPage page = FileProviderInitialPage::sortedByName;
    for (;;) {
        auto collector = std::make_shared<PageCollector>();
        enumerator->enumerateItems(collector, page);
        const bool finished = co_await collector->finished.wait(call->token());
        if (!finished || collector->error) {
            enumerator->invalidate();
            const auto error = finished ? collector->error : std::nullopt;
            co_await enumerationFailed(*extension_, *call, error);
        }
        items += collector->items;
        if (!collector->next) {
            break;
        }
        page = *collector->next;
    }
    enumerator->invalidate();
    co_return items;
}

QCoro::Task<DomainHost::Changes> DomainHost::enumerateChanges(QString container,
                                                              FileProviderSyncAnchor anchor,
                                                              CancellationToken cancel) {
    const std::unique_ptr<FileProviderEnumerator> enumerator = extension_->enumerator(container);
    const auto call = extension_->beginCall(cancel);
    auto collector = std::make_shared<ChangeCollector>();
    enumerator->enumerateChanges(collector, anchor);
    const bool finished = co_await collector->finished.wait(call->token());
    enumerator->invalidate();
    if (!finished || collector->error) {
        const auto error = finished ? collector->error : std::nullopt;
        co_await enumerationFailed(*extension_, *call, error);
    }
    co_return Changes{collector->updated, collector->deleted, collector->anchor};
}

QCoro::Task<FileProviderSyncAnchor> DomainHost::currentAnchor(QString container) {
    const std::unique_ptr<FileProviderEnumerator> enumerator = extension_->enumerator(container);
    auto anchor = std::make_shared<FileProviderSyncAnchor>();
    LoopEvent answered;
    enumerator->currentSyncAnchor([anchor, answered](const FileProviderSyncAnchor& value) mutable {
        *anchor = value;
        answered.set();
    });
    co_await answered.wait(CancellationToken());
    enumerator->invalidate();
    co_return *anchor;
}

QCoro::Task<DomainHost::Entry> DomainHost::lookup(Inode parent, QString name,
                                                  CancellationToken cancel) {
    co_await ensureListed(parent, cancel);
    const InodeTable::Node* node = table_.child(parent, name);
    if (node == nullptr) {
        co_return missed(parent, name);
    }
    co_return Entry{node->inode, attributesOf(*node)};
}

DomainHost::Entry DomainHost::missed(Inode folder, const QString& name) {
    const auto now = InodeTable::Clock::now();
    while (!missesTold_.empty() && now - missesTold_.front().told >= missKeptAtMost) {
        const auto it = misses_.constFind(missesTold_.front().name);
        if (it != misses_.constEnd() && *it <= now) {
            misses_.erase(it);
        }
        missesTold_.pop_front();
    }
    // Once the folder's children are older than the folder-cache time, the next lookup must
    // come here to have them brought up to date.
    const InodeTable::Node& node = existing(folder);
    const auto current = node.listedAt + options_.folderCacheTime - now;
    const auto kept = std::min<InodeTable::Clock::duration>(
        extension_->isConnected() ? current : missKeptAtMost, missKeptAtMost);
    if (!node.listed || kept <= InodeTable::Clock::duration::zero()) {
        throw FileSystemError(ENOENT);
    }
    misses_.insert({folder, name}, now + kept);
    missesTold_.push_back({now, {folder, name}});
    return Entry{0, {}, std::chrono::duration<double>(kept).count()};
}

void DomainHost::named(Inode folder, const QString& name) {
    const auto it = misses_.constFind({folder, name});
    if (it == misses_.constEnd()) {
        return;
    }
    const bool kept = *it > InodeTable::Clock::now();
    misses_.erase(it);
    if (kept) {
        notify({{KernelNotifier::Notification::Kind::entry, folder, name.toUtf8()}});
    }
}

QCoro::Task<struct stat> DomainHost::attributes(Inode inode, CancellationToken) {
    co_return attributesOf(held(inode));
}

QCoro::Task<DomainHost::Listing> DomainHost::list(Inode folder, CancellationToken cancel) {
    co_await ensureListed(folder, cancel);
    const InodeTable::Node& node = existing(folder);
    Listing listing;
    listing.parent = node.parent == 0 ? folder : node.parent;
    for (auto it = node.children.constBegin(); it != node.children.constEnd(); ++it) {
        const InodeTable::Node& child = existing(it.value());
        listing.entries.append({it.key().toUtf8(), child.inode, attributesOf(child)});
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    const auto previous = listedChanges_.constFind(folder);
    listing.keepCache = previous != listedChanges_.constEnd() && *previous == node.listingChanges;
    listedChanges_.insert(folder, node.listingChanges);
    listAhead(listing.entries);
    co_return listing;
}

void DomainHost::listAhead(const QList<DirectoryEntry>& entries) {
    if (!extension_->isConnected() || stopping_.isCancelled()) {
        return;
    }
    // A walk goes into the folder's subfolders next, the first of them first: they go before
    // what waits from folders opened earlier.
    const auto now = InodeTable::Clock::now();
    QList<Inode> folders;
    for (const DirectoryEntry& entry : entries) {
        const InodeTable::Node* child = table_.find(entry.inode);
        if (child != nullptr && child->inode != InodeTable::trashInode && child->isFolder() &&
            (!child->listed || now - child->listedAt >= options_.folderCacheTime) &&
            !loads_.contains(child->inode) && !waitingAhead_.contains(child->inode)) {
            folders.append(child->inode);
        }
    }
    if (folders.isEmpty()) {
        return;
    }
    for (const Inode inode : std::as_const(folders)) {
        waitingAhead_.insert(inode);
    }
    aheadQueue_ = folders + aheadQueue_;
    while (aheadQueue_.size() > waitingAheadLimit) {
        waitingAhead_.remove(aheadQueue_.takeLast());
    }
    while (listersAhead_ < listingsAhead && listersAhead_ < aheadQueue_.size()) {
        listWaitingAhead();
    }
}

QCoro::Task<void> DomainHost::listWaitingAhead() {
    ++listersAhead_;
    while (!aheadQueue_.isEmpty() && !stopping_.isCancelled() && extension_->isConnected()) {
        const Inode folder = aheadQueue_.takeFirst();
        waitingAhead_.remove(folder);
        try {
            co_await ensureListed(folder, stopping_);
        } catch (...) {
            // The folder is listed again when it is opened, and fails then where it still fails.
        }
    }
    --listersAhead_;
}

QCoro::Task<DomainHost::OpenedFile> DomainHost::open(Inode inode, int flags,
                                                     CancellationToken cancel) {
    if (existing(inode).isFolder()) {
        throw FileSystemError(EISDIR);
    }
    const bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
    const auto stagedNow = [this, inode] {
        const StagedFile* staged = staging_.find(inode);
        return staged != nullptr && !staged->hollow;
    };
    if (writing || stagedNow()) {
        if (writing && inTrash(inode)) {
            throw FileSystemError(EPERM);
        }
        // Reads of a staged file come from its staged content, which the kernel saw written.
        const OperationQueue::Turn turn = co_await queue_.enter(inode, cancel);
        const bool wasStaged = stagedNow();
        if (writing && (flags & O_ACCMODE) == O_WRONLY && (flags & O_TRUNC) == 0) {
            // A writer that cannot read needs the content only once it changes it; until then
            // the file is held hollow (`touch` opens a file only to set its time).
            if (StagedFile* held = staging_.find(inode);
                held == nullptr || (held->hollow && held->writers == 0)) {
                const std::optional<FileProviderItemPointer> inPlace = itemInPlace(inode);
                if (!inPlace) {
                    removeGone(inode);
                    throw FileSystemError(ENOENT);
                }
                // The version the writers' edit starts from (a hold for a time alone had none).
                const QByteArray version = (*inPlace)->itemVersion().contentVersion;
                if (held = staging_.find(inode); held == nullptr) {
                    staging_.hold(inode, version);
                } else {
                    held->baseVersion = version;
                }
            }
        } else if (writing) {
            StagedFile* staged = co_await stage(inode, (flags & O_TRUNC) != 0, cancel);
            if ((flags & O_TRUNC) != 0 && staged->size > 0) {
                staging_.truncate(*staged, 0);
            }
        }
        if (writing || stagedNow()) {
            const bool keepCache =
                wasStaged ||
                openedVersions_.value(inode) == existing(inode).item->itemVersion().contentVersion;
            co_return openHandle(inode, flags, writing, keepCache);
        }
    }
    // The catalog may know a newer version than the folder's last listing did.
    const std::optional<FileProviderItemPointer> inPlace = itemInPlace(inode);
    if (!inPlace) {
        removeGone(inode);
        throw FileSystemError(ENOENT);
    }
    auto content = cache_.entry(*inPlace);
    // Some of the content held, not all: before a byte of it is read, the service says whether
    // the drive still has that version, so that a read never joins two.
    if (!content->holdsAll() &&
        (!content->holdsNothing() || openedVersions_.value(inode) == content->contentVersion())) {
        try {
            const FileProviderItemPointer current =
                co_await extension_->currentItem(existing(inode).identifier, cancel);
            if (current->itemVersion().contentVersion != content->contentVersion()) {
                table_.update(current);
                content = cache_.entry(table_.find(inode)->item);
            }
        } catch (const FileProviderError& failure) {
            if (failure.code() == FileProviderError::Code::noSuchItem) {
                table_.release(inode);
                removeGone(inode);
                throw FileSystemError(ENOENT);
            }
            // The service does not answer: what is held is all there is for now.
        } catch (const FileSystemError&) {
            // Disconnected: the same.
        }
    }
    OpenedFile opened;
    opened.handle = nextHandle_++;
    opened.keepCache = openedVersions_.value(inode) == content->contentVersion();
    opened.directIo = !content->size().has_value();
    openedVersions_.insert(inode, content->contentVersion());
    openFiles_.insert(opened.handle, OpenFile{inode, content, ReadPattern{}});
    ++existing(inode).handles;
    co_return opened;
}

std::optional<FileProviderItemPointer> DomainHost::itemInPlace(Inode inode) {
    const QString identifier = existing(inode).identifier;
    FileProviderItemPointer item;
    try {
        item = extension_->item(identifier);
    } catch (const FileProviderError& failure) {
        if (failure.code() != FileProviderError::Code::noSuchItem) {
            throw;
        }
        table_.release(inode);
        return std::nullopt;
    }
    const auto shown = table_.pathBelowMount(inode);
    if (shown && *shown != table_.drivePath(*item)) {
        const InodeTable::Node& node = existing(inode);
        if (node.parent != 0 && item->filename() == node.name &&
            item->parentItemIdentifier() == existing(node.parent).identifier) {
            // Under its name in the folder the node shows in: the drive renamed a folder above
            // it, which the mount learns with the next changes.
            return item;
        }
        // The identifier stands for another file now, which shows at its own place.
        qCInfo(lcHost, "%s is no longer on the drive", qUtf8Printable(*shown));
        table_.release(inode);
        table_.update(item);
        if (const InodeTable::Node* moved = table_.findIdentifier(identifier);
            moved != nullptr && moved->parent != 0) {
            notify(
                {{KernelNotifier::Notification::Kind::entry, moved->parent, moved->name.toUtf8()}});
        }
        return std::nullopt;
    }
    table_.update(item);
    return item;
}

QCoro::Task<CachedSpan> DomainHost::read(quint64 handle, qint64 offset, qint64 length,
                                         CancellationToken cancel) {
    auto it = openFiles_.find(handle);
    if (it == openFiles_.end()) {
        throw FileSystemError(EBADF);
    }
    const Inode inode = it->inode;
    if (const StagedFile* staged = staging_.find(inode); staged != nullptr && !staged->hollow) {
        const qint64 end = std::min(offset + length, staged->size);
        it->file = staged->file.open();
        co_return CachedSpan{it->file, offset, std::max<qint64>(end - offset, 0), {}};
    }
    if (!it->content) {
        // Opened while the file was staged; its content is now the cache's.
        it->content = cache_.entry(existing(inode).item);
    }
    // A handle reads one version. When the drive turns out to have another, a handle that
    // read nothing yet starts again from the new one; one that read bytes of the old version
    // gets EIO from here on, never a byte of the new one, which the next open reads whole.
    for (int attempt = 0;; ++attempt) {
        const std::shared_ptr<ContentEntry> content = it->content;
        try {
            const CachedSpan span = co_await content->read(offset, length, it->pattern, cancel);
            countCached(content->identifier());
            // Content of unknown size shows its size once it is here.
            InodeTable::Node* node = table_.find(inode);
            if (node != nullptr && content->size() && !node->item->documentSize() &&
                node->item->itemVersion().contentVersion == content->contentVersion()) {
                node->contentSize = content->size();
            }
            if (const auto open = openFiles_.find(handle); open != openFiles_.end()) {
                open->file = span.file;
                open->delivered = open->delivered || span.length > 0;
            }
            co_return span;
        } catch (const FileProviderError& failure) {
            if (failure.code() != FileProviderError::Code::versionNoLongerAvailable ||
                attempt == 2) {
                throw;
            }
        } catch (const CacheFull&) {
            noteDiskTooFull(content->identifier());
            throw;
        }
        // The handle may have been released while the fetch ran.
        it = openFiles_.find(handle);
        if (it == openFiles_.end()) {
            throw FileSystemError(EBADF);
        }
        if (it->versionGone) {
            throw FileSystemError(EIO);
        }
        const bool delivered = it->delivered;
        const std::optional<qint64> before = it->content->size();
        const std::optional<FileProviderItemPointer> current = itemInPlace(inode);
        if (!current) {
            removeGone(inode);
            throw FileSystemError(delivered ? EIO : ENOENT);
        }
        // What the kernel holds of the old version is only what its readers read already; the
        // next open drops it. A size that grew is told now; one that shrank the kernel learns
        // from the short read (telling it now would keep it from doing so).
        openedVersions_.remove(inode);
        const std::optional<qint64> after = (*current)->documentSize();
        if (!before || !after || *after > *before) {
            notify({{KernelNotifier::Notification::Kind::attributes, inode, {}}});
        }
        if (delivered) {
            it->versionGone = true;
            qCWarning(lcHost,
                      "the content changed on the drive while it was read; the reader "
                      "of the old version gets an error");
            throw FileSystemError(EIO);
        }
        qCInfo(lcHost, "the content changed on the drive before it was read; reading it anew");
        it->content = cache_.entry(*current);
        it->pattern = ReadPattern{};
    }
}

void DomainHost::countCached(const QString& identifier) {
    cacheLimit_.used(identifier, CacheLimit::footprint(cache_.pathOf(identifier)));
    trimCache();
}

void DomainHost::release(quint64 handle) {
    const auto it = openFiles_.find(handle);
    if (it == openFiles_.end()) {
        return;
    }
    const OpenFile file = *it;
    openFiles_.erase(it);
    if (InodeTable::Node* node = table_.find(file.inode); node != nullptr && node->handles > 0) {
        if (--node->handles == 0) {
            table_.letGo(file.inode);
        }
    }
    if (file.writable) {
        released(file.inode);
    } else {
        settleDeleted(file.inode);
    }
    trimCache();
    sweep();
}

void DomainHost::contentEnded(const QString& identifier, qint64 size) {
    InodeTable::Node* node = table_.findIdentifier(identifier);
    if (node == nullptr) {
        return;
    }
    qCInfo(lcHost, "content ended before the listed size; listing its folder again");
    node->contentSize = size;
    if (node->parent != 0) {
        if (InodeTable::Node* folder = table_.find(node->parent)) {
            folder->listedAt = {};
            refresh(folder->inode);
        }
    }
}

QCoro::Task<void> DomainHost::refresh(Inode folder) {
    try {
        co_await ensureListed(folder, CancellationToken());
    } catch (...) {
        // Logged by the load; the next request for the folder tries again.
    }
}

QCoro::Task<struct statvfs> DomainHost::statistics(CancellationToken cancel) {
    // While disconnected the figures last held stand.
    if (extension_->isConnected() &&
        (!usage_ || InodeTable::Clock::now() - usageAt_ >= usageCacheTime)) {
        RcloneClient::Usage usage;
        bool known = false;
        try {
            usage = co_await extension_->usage(cancel);
            known = true;
        } catch (...) {
            if (cancel.isCancelled()) {
                throw OperationCancelled();
            }
        }
        if (known) {
            usage_ = usage;
            usageAt_ = InodeTable::Clock::now();
        }
    }
    if (!usage_) {
        usage_ = RcloneClient::Usage{};
    }
    const qint64 free = usage_->free.value_or(unknownFreeBytes);
    const qint64 total = usage_->total.value_or(usage_->used.value_or(0) + free);
    struct statvfs figures {};
    figures.f_bsize = blockSize;
    figures.f_frsize = blockSize;
    figures.f_blocks = fsblkcnt_t(std::max(total, free) / qint64(blockSize));
    figures.f_bfree = fsblkcnt_t(free / qint64(blockSize));
    figures.f_bavail = figures.f_bfree;
    figures.f_files = 1u << 31;
    figures.f_ffree = figures.f_files;
    figures.f_favail = figures.f_files;
    figures.f_namemax = 255;
    co_return figures;
}

QString DomainHost::visiblePath(const QString& identifier) {
    if (InodeTable::Node* node = table_.findIdentifier(identifier); node && !node->gone) {
        if (const auto path = table_.pathBelowMount(node->inode)) {
            return path->isEmpty() ? options_.mountPoint : options_.mountPoint + '/' + *path;
        }
    }
    const FileProviderItemPointer item = extension_->item(identifier);
    const QString path = table_.drivePath(*item);
    return path.isEmpty() ? options_.mountPoint : options_.mountPoint + '/' + path;
}

void DomainHost::invalidate() {
    retryWake_.cancel();
    stopping_.cancel();
    for (const auto& shared : std::as_const(loads_)) {
        shared->cancel.cancel();
    }
    openFiles_.clear();
    extension_->invalidate();
}

}  // namespace zephrilon
