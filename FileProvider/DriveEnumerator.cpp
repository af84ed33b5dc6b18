#include "FileProvider/DriveEnumerator.h"

#include <QHash>
#include <charconv>
#include <string_view>

#include "FileProvider/DriveItem.h"
#include "FileProvider/ErrorMapping.h"
#include "FileProvider/FileProviderExtension.h"
#include "FileProvider/ReachableNames.h"
#include "FileProvider/TrashPaths.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {

namespace {

// A folder's listing, or the news that the service no longer has the folder, and the drive's
// anchor when it was asked for: what was written to the catalog since is newer than it.
struct Listing {
    QList<RcloneEntry> entries;
    bool gone = false;
    qint64 requestedAt = 0;
};

FileProviderError failureOf(const std::exception_ptr& error) {
    return FileProviderError(ErrorMapping::code(error));
}

}  // namespace

// What an enumeration needs, shared by the enumerator and the coroutines it starts.
struct DriveEnumerator::Context {
    QString container;
    QString domain;
    std::optional<RcloneClient> client;  // none: nothing is listed
    std::shared_ptr<Catalog> catalog;
    std::shared_ptr<ReachableNames> names;

    // The container's path on the drive; noSuchItem for an identifier without a live row.
    QString resolveContainerPath() const {
        if (container == FileProviderItemIdentifier::rootContainer) {
            return QString();
        }
        if (container == FileProviderItemIdentifier::trashContainer) {
            return TrashPaths::folder;
        }
        const std::optional<CatalogItem> row = catalog->item(container);
        if (!row) {
            throw FileProviderError(FileProviderError::Code::noSuchItem);
        }
        return row->path;
    }

    // The folders a change enumeration lists first: for the working set the root and the known
    // folders changed most recently, else the container's own.
    QList<QString> directoriesToRefresh() const {
        if (!client) {
            return {};
        }
        if (container == FileProviderItemIdentifier::workingSet) {
            return QList<QString>{QString()} + catalog->knownDirectories(domain, refreshLimit);
        }
        return {resolveContainerPath()};
    }

    // Lists the folder. When the service reports it gone (rclone's "directory not found"), its
    // row and every row beneath are tombstoned at once: left live, they would keep it among
    // the known folders and fail every later change enumeration. A folder in the trash that
    // cannot be listed otherwise counts as empty (the trash folder exists only once something
    // was trashed).
    QCoro::Task<Listing> list(QString path, CancellationToken cancel) const {
        // The listing is awaited into a variable of its own: g++ 12 miscompiles a co_await
        // inside a braced initializer.
        Listing listing;
        listing.requestedAt = catalog->currentAnchor(domain);
        const Catalog::AwaitedListing awaited = catalog->awaitListing();
        try {
            listing.entries = co_await client->list(path, cancel);
            co_await names->check(*client, path, listing.entries, std::move(cancel));
            co_return listing;
        } catch (const RcloneError& error) {
            if (error.kind() == RcloneError::Case::notFound && !path.isEmpty()) {
                // Where the catalog holds nothing (the trash folder before anything was
                // trashed) there is nothing to write.
                if (catalog->hasLiveRows(domain, path)) {
                    qCInfo(lcEnumerator, "%s is gone from the drive", qUtf8Printable(path));
                    catalog->markDeletedTree(domain, path);
                }
                listing.gone = true;
                co_return listing;
            }
            if (!TrashPaths::contains(path)) {
                throw;
            }
        } catch (...) {
            if (!TrashPaths::contains(path)) {
                throw;
            }
        }
        co_return listing;
    }
};

DriveEnumerator::DriveEnumerator(QString container, QString domain,
                                 std::optional<RcloneClient> client,
                                 std::shared_ptr<Catalog> catalog,
                                 std::shared_ptr<ReachableNames> names)
    : context_(std::make_shared<const Context>(Context{std::move(container), std::move(domain),
                                                       std::move(client), std::move(catalog),
                                                       std::move(names)})) {}

DriveEnumerator::~DriveEnumerator() {
    invalidate();
}

void DriveEnumerator::enumerateItems(std::shared_ptr<FileProviderEnumerationObserver> observer,
                                     const FileProviderPage& page) {
    if (context_->container == FileProviderItemIdentifier::workingSet) {
        observer->finishEnumerating(std::nullopt);
        return;
    }
    runItems(context_, std::move(observer), decodeOffset(page), startTask());
}

void DriveEnumerator::enumerateChanges(std::shared_ptr<FileProviderChangeObserver> observer,
                                       const FileProviderSyncAnchor& anchor) {
    runChanges(context_, std::move(observer), decodeOffset(anchor), startTask());
}

void DriveEnumerator::currentSyncAnchor(std::function<void(const FileProviderSyncAnchor&)> done) {
    qint64 anchor = 0;
    try {
        anchor = context_->catalog->currentAnchor(context_->domain);
        context_->catalog->makeDurable();
    } catch (...) {
        // An anchor that cannot be read counts as 0: the next change enumeration reports all.
    }
    done(QByteArray::number(anchor));
}

void DriveEnumerator::invalidate() {
    if (task_) {
        task_->cancel();
    }
    task_.reset();
}

qint64 DriveEnumerator::decodeOffset(const QByteArray& token) {
    std::string_view text(token.constData(), size_t(token.size()));
    // from_chars takes a "-" but no "+"; a "+" may not be followed by another sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return 0;
        }
    }
    qint64 value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) {
        return 0;
    }
    return value;
}

CancellationToken DriveEnumerator::startTask() {
    task_ = CancellationToken();
    return *task_;
}

QCoro::Task<void> DriveEnumerator::runItems(
    std::shared_ptr<const Context> context,
    std::shared_ptr<FileProviderEnumerationObserver> observer, qint64 offset,
    CancellationToken cancel) {
    QList<CatalogItem> rows;
    try {
        const QString path = context->resolveContainerPath();
        if (offset == 0 && context->client) {
            Listing listing = co_await context->list(path, std::move(cancel));
            if (listing.gone && !TrashPaths::contains(path)) {
                throw FileProviderError(FileProviderError::Code::noSuchItem);
            }
            if (!listing.gone) {
                if (path.isEmpty()) {
                    // The trash is a container of its own, never a folder of the root.
                    listing.entries.removeIf(
                        [](const RcloneEntry& entry) { return entry.name == TrashPaths::folder; });
                }
                context->catalog->reconcile(context->domain, path, listing.entries,
                                            listing.requestedAt);
            }
        }
        rows = context->catalog->children(context->domain, path, pageSize, offset);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        qCCritical(lcEnumerator, "enumeration failed: %s",
                   qUtf8Printable(ErrorMapping::description(error)));
        observer->finishEnumeratingWithError(failureOf(error));
        co_return;
    }

    QList<FileProviderItemPointer> items;
    items.reserve(rows.size());
    for (const CatalogItem& row : rows) {
        if (context->names->reaches(row)) {
            items.append(std::make_shared<DriveItem>(row, context->container));
        }
    }
    observer->didEnumerate(items);
    // A full page may be followed by more; a folder of exactly one page ends with an empty one.
    observer->finishEnumerating(rows.size() == pageSize
                                    ? std::optional(QByteArray::number(offset + pageSize))
                                    : std::nullopt);
    qCDebug(lcEnumerator, "enumerated %lld item(s) at offset %lld", qint64(rows.size()), offset);
}

QCoro::Task<void> DriveEnumerator::runChanges(std::shared_ptr<const Context> context,
                                              std::shared_ptr<FileProviderChangeObserver> observer,
                                              qint64 since, CancellationToken cancel) {
    Catalog::Changes changes;
    try {
        for (const QString& path : context->directoriesToRefresh()) {
            if (!context->names->reaches(path)) {
                continue;  // listed as a name that reaches nothing
            }
            Listing listing;
            try {
                listing = co_await context->list(path, cancel);
            } catch (const RcloneError& error) {
                // A folder this user may not read keeps what the catalog holds of it; the rest
                // of the drive's changes come in all the same.
                if (context->container != FileProviderItemIdentifier::workingSet ||
                    error.refusal() == RcloneError::Refusal::none) {
                    throw;
                }
                qCInfo(lcEnumerator, "%s cannot be read: %s", qUtf8Printable(path), error.what());
                continue;
            }
            if (!listing.gone) {
                // As listed: a refresh of the root keeps the trash folder's row.
                context->catalog->reconcile(context->domain, path, listing.entries,
                                            listing.requestedAt);
            }
        }
        // The rows and the anchor come from one snapshot, so a write that commits meanwhile is
        // reported now or by the next enumeration from this anchor, never skipped.
        changes = context->catalog->changes(context->domain, since);
        // An anchor kept across a crash never counts commits the crash lost.
        context->catalog->makeDurable();
    } catch (...) {
        observer->finishEnumeratingWithError(failureOf(std::current_exception()));
        co_return;
    }

    if (!changes.updated.isEmpty()) {
        QList<FileProviderItemPointer> items;
        items.reserve(changes.updated.size());
        // Each folder's row is read once, not once for every child of it.
        QHash<QString, QString> parents;
        for (CatalogItem& row : changes.updated) {
            if (!context->names->reaches(row)) {
                continue;
            }
            auto parent = parents.constFind(row.parentPath);
            if (parent == parents.constEnd()) {
                parent =
                    parents.insert(row.parentPath, FileProviderExtension::parentIdentifier(
                                                       row, *context->catalog, context->domain));
            }
            items.append(std::make_shared<DriveItem>(std::move(row), *parent));
        }
        changes.updated.clear();
        observer->didUpdate(items);
    }
    if (!changes.deletedIDs.isEmpty()) {
        observer->didDeleteItems(changes.deletedIDs);
    }
    observer->finishEnumeratingChanges(QByteArray::number(changes.anchor), false);
}

}  // namespace zephrilon
