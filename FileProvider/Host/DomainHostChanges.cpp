// DomainHost: applying the drive's changes to the mount, the host's anchor, eviction, the cache
// limit, the connection and search.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "FileProvider/Host/DomainHost.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"

namespace zephrilon {

namespace {

using Notification = KernelNotifier::Notification;

// Anchors are the extension's decimal change counters; anything else has no order.
std::optional<qint64> anchorValue(const FileProviderSyncAnchor& anchor) {
    // Parses the anchor as a base-10 signed 64-bit number; e.g. "120" gives 120, while one that
    // does not parse gives no value. Without a value, applyChanges can neither detect a reset nor
    // keep the anchor from moving back.
    bool valid = false;
    const qint64 value = anchor.toLongLong(&valid);
    return valid ? std::optional(value) : std::nullopt;
}

// Only these three identifiers count; evict returns at once for them because they hold no content
// of their own.
bool isContainer(const QString& identifier) {
    return identifier == FileProviderItemIdentifier::rootContainer ||
           identifier == FileProviderItemIdentifier::trashContainer ||
           identifier == FileProviderItemIdentifier::workingSet;
}

// Collects the single page a search enumerator gives before it returns.
class SearchCollector : public FileProviderSearchObserver {
public:
    // Only the first page is gathered: finishEnumerating ignores the next-page token. The caller's
    // limit is passed on as the page size. A failure is kept in `error` for search to rethrow.
    explicit SearchCollector(int limit) : limit_(limit) {}
    void didEnumerate(const QList<FileProviderSearchResult>& found) override { results += found; }
    void finishEnumerating(const std::optional<FileProviderPage>&) override {}
    void finishEnumeratingWithError(const FileProviderError& failure) override { error = failure; }
    int maximumNumberOfResultsPerPage() const override { return limit_; }

    QList<FileProviderSearchResult> results;
    std::optional<FileProviderError> error;

private:
    int limit_;
};

}  // namespace

// Callers never run enumerations of their own. Each waits on a shared SignalRun, and all callers
// of one run get the same outcome or the same rethrown exception.
QCoro::Task<DomainHost::SignalOutcome> DomainHost::signal(QString container) {
    // A drive that could not be reached is asked again at once: the app signals after it
    // changed something (a password mended), or to see whether the drive answers.
    if (extension_->isUnreachable()) {
        co_await extension_->probeNow();
    }
    if (!extension_->isConnected()) {
        qCInfo(lcHost, "change enumeration refused while disconnected: %s",
               qUtf8Printable(extension_->disconnectionReason()));
        throw FileProviderError(FileProviderError::Code::serverUnreachable);
    }
    std::shared_ptr<SignalRun> run;
    // Nothing is running, so this run starts at once. runSignals is not awaited. Its loop takes
    // over the running slot and then the queued runs, and it clears runningSignal_ when it is
    // done.
    if (!runningSignal_) {
        run = std::make_shared<SignalRun>();
        run->container = container;
        runningSignal_ = run;
        runSignals(run);
    } else {
        // A container that is already queued shares that run. The running one is never joined,
        // since it may have asked before the change that prompted this signal. For example, three
        // workingSet signals during a running enumeration add one queued run, and all three get
        // its outcome.
        const auto queued =
            std::find_if(queuedSignals_.begin(), queuedSignals_.end(),
                         [&](const auto& waiting) { return waiting->container == container; });
        if (queued != queuedSignals_.end()) {
            run = *queued;
        } else {
            run = std::make_shared<SignalRun>();
            run->container = container;
            queuedSignals_.append(run);
        }
    }
    // The wait uses a token nobody cancels, so a caller cannot abandon a run that others share.
    // The run itself is cut short only by stopping_, which enumerateChanges receives.
    const LoopEvent done = run->done;
    co_await done.wait(CancellationToken());
    if (run->error) {
        std::rethrow_exception(run->error);
    }
    co_return run->outcome;
}

// Handles one run per pass. Each pass sets `done` whether the run succeeded or failed, then takes
// the oldest queued run, so waiters are never left hanging.
QCoro::Task<void> DomainHost::runSignals(std::shared_ptr<SignalRun> run) {
    while (run) {
        try {
            if (!extension_->isConnected()) {
                throw FileProviderError(FileProviderError::Code::serverUnreachable);
            }
            // A service that moved is followed before it is asked.
            extension_->checkConfiguration();
            // With no anchor yet (the first run, or after catalogReplaced), the container's
            // current anchor becomes the starting point. This first enumeration then reports only
            // what changed after it.
            if (!anchor_) {
                setAnchor(co_await currentAnchor(run->container));
            }
            const FileProviderSyncAnchor asked = *anchor_;
            // Snapshots the write counter before asking. Table entries that writes stamp while the
            // enumeration is out count as newer, so learned and vanished do not overwrite them
            // with what the drive reported before.
            const quint64 askedAt = localChanges_;
            const Changes changes = co_await enumerateChanges(run->container, asked, stopping_);
            // The run completes only after the notifier has sent the kernel notifications, so a
            // caller's success means the kernel has already been told.
            const LoopEvent sent = notify(applyChanges(changes, asked, askedAt));
            co_await sent.wait(CancellationToken());
            run->outcome = {*anchor_, changes.updated.size(), changes.deleted.size()};
            qCInfo(lcHost, "applied %lld updated and %lld deleted item(s)",
                   qint64(changes.updated.size()), qint64(changes.deleted.size()));
        } catch (...) {
            run->error = std::current_exception();
            try {
                throw;
            } catch (const std::exception& failure) {
                qCInfo(lcHost, "change enumeration failed: %s", failure.what());
            }
        }
        run->done.set();
        // runningSignal_ becomes null when the queue is empty. The next signal then starts a new
        // loop instead of queueing behind a loop that has ended.
        run = queuedSignals_.isEmpty() ? nullptr : queuedSignals_.takeFirst();
        runningSignal_ = run;
    }
}

DomainHost::Notifications DomainHost::applyChanges(const Changes& changes,
                                                   const FileProviderSyncAnchor& asked,
                                                   quint64 askedAt) {
    // Worked example: if the host asked from "120" and the extension answers with anchor "5", then
    // 5 < 120 means the catalog was reset. The whole tree's listings are dropped and the anchor
    // becomes "5", without applying the items one by one.
    const auto from = anchorValue(asked);
    const auto to = anchorValue(changes.anchor);
    if (from && to && *to < *from) {
        qCInfo(lcHost,
               "the catalog was reset (anchor %lld after %lld); listing every folder afresh", *to,
               *from);
        Notifications notifications = dropFolderCaches(InodeTable::rootInode);
        setAnchor(changes.anchor);
        return notifications;
    }

    // Where each item showed before, to tell the kernel which names and pages went stale.
    struct Place {
        Inode inode = 0;
        Inode parent = 0;
        QString name;
        FileProviderItemPointer item;
    };
    // A gone node is given parent 0, so it counts as shown nowhere even though the table still
    // finds it by identifier.
    const auto placeOf = [this](const QString& identifier) {
        const InodeTable::Node* node = table_.findIdentifier(identifier);
        if (node == nullptr) {
            return Place{};
        }
        return Place{node->inode, node->gone ? 0 : node->parent, node->name, node->item};
    };
    Notifications notifications;
    QSet<Inode> folders;
    // Compares an item's place before and after. If it moved or was renamed, three things happen:
    // the caches of its subtree are dropped (when the node was known before), the kernel forgets
    // both the old name and the new one, and both parents get their listings invalidated. The root
    // is never compared.
    const auto compare = [&](const Place& before, const QString& identifier) {
        const InodeTable::Node* node = table_.findIdentifier(identifier);
        if (node == nullptr || node->inode == InodeTable::rootInode) {
            return;
        }
        const Inode parent = node->gone ? 0 : node->parent;
        if (parent != before.parent || node->name != before.name) {
            if (before.inode != 0 && node->isFolder()) {
                // Its children, and theirs, were listed under the old path.
                notifications += dropFolderCaches(node->inode);
            }
            if (before.parent != 0) {
                notifications.append(
                    {Notification::Kind::entry, before.parent, before.name.toUtf8()});
                folders.insert(before.parent);
            }
            if (parent != 0) {
                // The name may have stood for another item the kernel still knows.
                notifications.append({Notification::Kind::entry, parent, node->name.toUtf8()});
                folders.insert(parent);
            }
        }
        // A node that is newly learned or gone has no kernel pages to correct. Otherwise a
        // different item pointer gets a content notification when the content version differs, and
        // an attributes notification when it does not.
        if (before.inode == 0 || node->gone || node->item == before.item) {
            return;
        }
        const bool newContent =
            node->item->itemVersion().contentVersion != before.item->itemVersion().contentVersion;
        notifications.append(
            {newContent ? Notification::Kind::content : Notification::Kind::attributes,
             node->inode,
             {}});
    };
    // Deletions are applied before updates. If a deleted item's name is taken by an updated one in
    // the same batch, the name then ends up standing for the update.
    for (const QString& identifier : changes.deleted) {
        const Place before = placeOf(identifier);
        if (before.inode == 0) {
            // Not shown by this host, but an earlier one may have left its content in the cache.
            dropContent(identifier);
        }
        // Passing askedAt lets the table keep nodes that a write changed after the enumeration was
        // asked for.
        table_.vanished(identifier, askedAt);
        compare(before, identifier);
    }
    for (const FileProviderItemPointer& item : changes.updated) {
        const QString identifier = item->itemIdentifier();
        const Place before = placeOf(identifier);
        table_.learned(item, askedAt);
        compare(before, identifier);
    }
    // The folders' cached listings.
    for (const Inode folder : std::as_const(folders)) {
        notifications.append({Notification::Kind::content, folder, {}});
    }

    // The anchor moves only forward. For example, if the current anchor is 50 and the answer
    // carries 48, it stays at 50. A value that does not parse on either side is always stored.
    const auto current = anchor_ ? anchorValue(*anchor_) : std::nullopt;
    if (!current || !to || *to > *current) {
        setAnchor(changes.anchor);
    }
    return notifications;
}

// Walks the subtree from `top` depth-first with a stack. For each listed folder, the kernel
// forgets every child's name and the folder's listing, and the folder is marked unlisted. An
// unlisted folder is skipped together with everything below it, since its children were never
// shown. `seen` guards against visiting a folder twice.
DomainHost::Notifications DomainHost::dropFolderCaches(Inode top) {
    Notifications notifications;
    QList<Inode> pending{top};
    QSet<Inode> seen;
    while (!pending.isEmpty()) {
        const Inode inode = pending.takeLast();
        InodeTable::Node* folder = table_.find(inode);
        if (seen.contains(inode) || folder == nullptr || !folder->listed) {
            continue;
        }
        seen.insert(inode);
        for (auto it = folder->children.constBegin(); it != folder->children.constEnd(); ++it) {
            notifications.append({Notification::Kind::entry, inode, it.key().toUtf8()});
            if (const InodeTable::Node* child = table_.find(it.value());
                child != nullptr && child->isFolder()) {
                pending.append(child->inode);
            }
        }
        notifications.append({Notification::Kind::content, inode, {}});
        folder->listed = false;
        folder->listedAt = {};
    }
    return notifications;
}

// Unlike dropFolderCaches, this keeps every listing and its known children. Clearing listedAt only
// makes ensureListed bring each folder up to date at its next use, and the kernel is told nothing.
void DomainHost::expireFolderCaches() {
    QList<Inode> pending{InodeTable::rootInode};
    QSet<Inode> seen;
    while (!pending.isEmpty()) {
        const Inode inode = pending.takeLast();
        InodeTable::Node* folder = table_.find(inode);
        if (seen.contains(inode) || folder == nullptr || !folder->listed) {
            continue;
        }
        seen.insert(inode);
        folder->listedAt = {};
        for (const Inode child : std::as_const(folder->children)) {
            if (const InodeTable::Node* node = table_.find(child); node && node->isFolder()) {
                pending.append(child);
            }
        }
    }
}

// Removing the stored anchor as well makes the next runSignals take a fresh anchor from the new
// catalog rather than a later host reusing the old one. The notify event is not awaited.
void DomainHost::catalogReplaced() {
    anchor_.reset();
    QFile::remove(anchorPath());
    notify(dropFolderCaches(InodeTable::rootInode));
}

QString DomainHost::anchorPath() const {
    return Paths::join(options_.stateFolder, QStringLiteral("anchor.json"));
}

// An unchanged anchor writes nothing. If the file cannot be written, the in-memory anchor still
// moves and the failure is only logged.
void DomainHost::setAnchor(const FileProviderSyncAnchor& anchor) {
    if (anchor_ == anchor) {
        return;
    }
    anchor_ = anchor;
    // Kept across restarts, so that a later host goes on from here.
    const QJsonObject stored{{QStringLiteral("anchor"), QString::fromUtf8(anchor)}};
    try {
        AtomicFile::writePrivate(anchorPath(),
                                 QJsonDocument(stored).toJson(QJsonDocument::Compact));
    } catch (const AtomicFileError& error) {
        qCWarning(lcHost, "cannot keep the anchor: %s", error.what());
    }
}

// With no notifier or nothing to send, the event returned is already set, so callers that await it
// go on at once.
LoopEvent DomainHost::notify(Notifications notifications) {
    if (notifier_ == nullptr || notifications.isEmpty()) {
        LoopEvent none;
        none.set();
        return none;
    }
    return notifier_->send(std::move(notifications));
}

// Containers have no content, so they return quietly. For an identifier the table does not know,
// or knows only as gone, extension_->item throws noSuchItem if the drive does not know it either.
// Unsent changes are checked before open writers, so a file with both reports unsyncedEdits.
QCoro::Task<void> DomainHost::evict(QString identifier) {
    if (isContainer(identifier)) {
        co_return;  // no content of their own
    }
    InodeTable::Node* node = table_.findIdentifier(identifier);
    if (node == nullptr || node->gone) {
        extension_->item(identifier);  // noSuchItem for an item the drive does not know
        node = table_.findIdentifier(identifier);
    }
    // The drive lacks what only this computer holds, or a writer is still at it.
    if (node != nullptr && !node->gone && hasUnsentChanges(node->inode)) {
        qCInfo(lcHost, "an item with unsent changes is not evicted");
        throw FileProviderError(FileProviderError::Code::unsyncedEdits);
    }
    if (node != nullptr && !node->gone && isOpenForWriting(node->inode)) {
        qCInfo(lcHost, "an item open for writing is not evicted");
        throw FileProviderError(FileProviderError::Code::nonEvictable);
    }
    dropContent(identifier);
    if (node != nullptr && !node->gone) {
        // Opened again, the file must not keep the kernel's pages.
        openedVersions_.remove(node->inode);
        const LoopEvent sent = notify({{Notification::Kind::content, node->inode, {}}});
        co_await sent.wait(CancellationToken());
    }
    qCDebug(lcHost, "evicted an item");
}

// Drops the content from the cache and from the limit's size accounting together, so the two stay
// in step.
void DomainHost::dropContent(const QString& identifier) {
    cache_.drop(identifier);
    cacheLimit_.forget(identifier);
}

// Collects the identifiers held by open handles. A staged file has no content entry here, so it is
// protected through hasUnsentChanges and isOpenForWriting instead.
QSet<QString> DomainHost::openInCache() const {
    QSet<QString> open;
    for (const OpenFile& file : std::as_const(openFiles_)) {
        if (file.content) {
            open.insert(file.content->identifier());
        }
    }
    return open;
}

bool DomainHost::keptInCache(const QString& identifier, const QSet<QString>& open) {
    if (open.contains(identifier) || cache_.isFetching(identifier)) {
        return true;
    }
    const InodeTable::Node* node = table_.findIdentifier(identifier);
    return node != nullptr && !node->gone &&
           (node->item->contentPolicy() ==
                FileProviderContentPolicy::downloadEagerlyAndKeepDownloaded ||
            hasUnsentChanges(node->inode) || isOpenForWriting(node->inode));
}

// First drops the victims that cacheLimit_.over picks to bring the cache under its byte limit,
// skipping any kept content. Then evictForRoom(0) restores the disk's reserve.
void DomainHost::trimCache() {
    const QSet<QString> open = openInCache();
    const auto kept = [&](const QString& identifier) { return keptInCache(identifier, open); };
    const QList<QString> victims = cacheLimit_.over(kept);
    for (const QString& identifier : victims) {
        dropContent(identifier);
    }
    if (!victims.isEmpty()) {
        qCDebug(lcHost, "dropped %lld cached item(s) to stay under the cache limit",
                qint64(victims.size()));
    }
    evictForRoom(0);
}

// Drops content oldest-first, one item at a time, and stops as soon as the request fits. Kept
// content and the requester's own are never chosen. It returns false when the candidates run out
// first. A `bytes` of 0 asks only for the reserve.
bool DomainHost::evictForRoom(qint64 bytes, const QString& requester) {
    const auto fits = [&] { return cacheLimit_.fits(bytes); };
    if (fits()) {
        return true;
    }
    const QSet<QString> open = openInCache();
    qint64 dropped = 0;
    bool fitting = false;
    for (const QString& identifier : cacheLimit_.oldestFirst([&](const QString& identifier) {
             return identifier == requester || keptInCache(identifier, open);
         })) {
        dropContent(identifier);
        ++dropped;
        if (fits()) {
            fitting = true;
            break;
        }
    }
    if (dropped > 0) {
        qCInfo(lcHost, "dropped %lld cached item(s) to keep the disk's reserve free",
               qint64(dropped));
    }
    return fitting;
}

// Only the first failure is logged. Later ones return early until checkDiskRoom clears the flag.
void DomainHost::noteDiskTooFull(const QString& identifier) {
    if (diskTooFull_) {
        return;  // said once until the disk has room again
    }
    const InodeTable::Node* node = table_.findIdentifier(identifier);
    qCWarning(lcHost, "the disk is too full to keep what is read of %s: the read fails",
              node != nullptr ? qUtf8Printable(node->name) : "a file");
    setDiskTooFull(true);
}

// The flag is cleared when there is room for ContentEntry::largestStep beyond the reserve, or when
// the room cannot be measured.
void DomainHost::checkDiskRoom() {
    evictForRoom(0);
    if (!diskTooFull_) {
        return;
    }
    // Room for the cache again: a fetch's largest step fits beyond the reserve.
    const std::optional<qint64> room = cacheLimit_.roomOnDisk();
    if (!room || *room >= ContentEntry::largestStep) {
        setDiskTooFull(false);
    }
}

// The flag is set only after the state file has been written, so a failed write is tried again at
// the next failed read. Clearing it always removes the file.
void DomainHost::setDiskTooFull(bool full) {
    const QString path =
        Paths::join(options_.stateFolder, QLatin1String(FileProviderHost::cacheStateFile));
    if (!full) {
        diskTooFull_ = false;
        QFile::remove(path);
        return;
    }
    try {
        AtomicFile::writePrivate(path, R"({"diskFull":true})");
        diskTooFull_ = true;
    } catch (const AtomicFileError& error) {
        qCWarning(lcHost, "cannot note that the disk is too full: %s", error.what());
    }
}

void DomainHost::disconnect(const QString& reason, bool temporary) {
    extension_->disconnect(reason, temporary);
}

void DomainHost::reconnect() {
    // The state is read before reconnecting, so that caughtUp runs only on a real transition from
    // disconnected and not on a reconnect of a host that was already connected.
    const bool wasDisconnected = !extension_->isConnected();
    extension_->reconnect();
    if (wasDisconnected) {
        caughtUp();
    }
}

void DomainHost::caughtUp() {
    // What was listed from the catalog alone is brought up to date, what changed meanwhile
    // comes in now, and what was saved meanwhile goes up.
    expireFolderCaches();
    retryUnsent();
    // An immediately invoked coroutine that nobody awaits. It captures the host's pointer, and any
    // failure is swallowed here because runSignals has already logged it.
    [](DomainHost* self) -> QCoro::Task<void> {
        try {
            co_await self->signal(FileProviderItemIdentifier::workingSet);
        } catch (...) {
            // Logged by the run; the next signal tries again.
        }
    }(this);
}

QList<FileProviderSearchResult> DomainHost::search(const QString& query, int limit) {
    // A negative limit is clamped to 0. The enumerator is assumed to deliver its page before
    // enumerateSearchResults returns, and it is invalidated right after. A recorded error is
    // thrown even when results had already arrived.
    auto collector = std::make_shared<SearchCollector>(std::max(limit, 0));
    const std::unique_ptr<FileProviderSearchEnumerator> enumerator =
        extension_->searchEnumerator(query);
    enumerator->enumerateSearchResults(collector, FileProviderInitialPage::sortedByName);
    enumerator->invalidate();
    if (collector->error) {
        throw *collector->error;
    }
    return collector->results;
}

}  // namespace zephrilon
