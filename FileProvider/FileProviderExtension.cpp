#include "FileProvider/FileProviderExtension.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <functional>
#include <utility>

#include "FileProvider/DriveEnumerator.h"
#include "FileProvider/DriveItem.h"
#include "FileProvider/DriveSearchEnumerator.h"
#include "FileProvider/ErrorMapping.h"
#include "FileProvider/RangeAlignment.h"
#include "Platform/Core/FileError.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {

namespace {

using Code = FileProviderError::Code;

// Progress units of a fetch: its progress is complete at the end.
constexpr qint64 fetchUnits = 100;

// How long the reconciliations of listed folders may gather before they are committed together.
constexpr std::chrono::milliseconds listingBatchWindow{100};

FileProviderError failureOf(const std::exception_ptr& error) {
    return FileProviderError(ErrorMapping::code(error));
}

void start(const std::shared_ptr<Progress>& progress) {
    if (progress) {
        progress->setTotalUnitCount(fetchUnits);
    }
}

// Whether the bytes of a reply belong to the version `version` names: the catalog's row has
// that version, and the reply gives the row's size as the object's (the one sign of its
// version a reply gives; the drive is asked for the rest, see ConfirmedBytes). A reply that
// gives no size is taken as the version's.
bool sameVersion(const FileProviderItemVersion& version, const CatalogItem& row,
                 std::optional<qint64> objectSize) {
    return version.contentVersion == DriveItem::contentVersion(row) &&
           (!objectSize || *objectSize == row.size);
}

// Thrown at a reply's head, or as its bytes arrive, when they are of another version than the
// caller holds.
struct OtherVersion {};

// The bytes of a ranged reply, handed on only once the drive has said that its file is the
// version asked for. rclone's replies tell nothing of the object's version but its size, so the
// drive is asked once the reply's head came (the service then has the object open): a file
// replaced before then shows as another version, and the bytes wait here meanwhile.
class ConfirmedBytes {
public:
    using Sink = std::function<void(QByteArrayView bytes)>;

    // `confirmed`: nothing to ask, every byte goes on as it comes.
    ConfirmedBytes(Sink sink, bool confirmed) : sink_(std::move(sink)), confirmed_(confirmed) {}

    // A new reply: nothing of it is confirmed yet.
    void expect() {
        confirmed_ = false;
        otherVersion_ = false;
        waiting_.clear();
        failure_ = nullptr;
    }
    void take(QByteArrayView bytes) {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (otherVersion_) {
            throw OtherVersion{};
        }
        if (confirmed_) {
            sink_(bytes);
        } else {
            waiting_.append(bytes);
        }
    }
    // Asks the drive what stands at `path` and hands on what waited when it is `row`'s version.
    // Never throws: what goes wrong ends the reply at its next bytes, and is kept for failure().
    QCoro::Task<void> confirm(RcloneClient client, QString path, CatalogItem row,
                              CancellationToken cancel) {
        try {
            const std::optional<RcloneEntry> entry = co_await client.statFile(path, cancel);
            if (!entry || !DriveItem::holdsVersionOf(*entry, row)) {
                otherVersion_ = true;
                co_return;
            }
            confirmed_ = true;
            const QByteArray waiting = std::exchange(waiting_, QByteArray());
            if (!waiting.isEmpty()) {
                sink_(waiting);
            }
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    bool isOtherVersion() const { return otherVersion_; }
    const std::exception_ptr& failure() const { return failure_; }

private:
    Sink sink_;
    bool confirmed_;
    bool otherVersion_ = false;
    QByteArray waiting_;
    std::exception_ptr failure_;
};

// Marking a row downloaded is best effort: the content is in place whatever the catalog says.
void markMaterialized(Catalog& catalog, const QString& id) {
    try {
        catalog.setMaterialized(true, id);
    } catch (...) {
    }
}

}  // namespace

FileProviderExtension::FileProviderExtension(FileProviderDomain domain)
    : domain_(std::move(domain)), client_(makeClient(domain_)), catalog_(openCatalog()) {
    if (!client_) {
        qCCritical(lcExtension, "no configuration for %s", qUtf8Printable(domain_.identifier));
    } else if (catalog_) {
        qCInfo(lcExtension, "serving %s", qUtf8Printable(domain_.displayName));
    } else {
        qCCritical(lcExtension, "catalog unavailable for %s", qUtf8Printable(domain_.identifier));
    }
}

FileProviderExtension::~FileProviderExtension() = default;

void FileProviderExtension::invalidate() {
    qCInfo(lcExtension, "extension invalidated");
}

FileProviderItemPointer FileProviderExtension::item(const QString& identifier) {
    if (identifier == FileProviderItemIdentifier::rootContainer) {
        return std::make_shared<DriveItem>(DriveItem::Container::root, domain_.displayName);
    }
    if (identifier == FileProviderItemIdentifier::trashContainer) {
        return std::make_shared<DriveItem>(DriveItem::Container::trash, QStringLiteral("Trash"));
    }
    if (!catalog_) {
        throw FileProviderError(Code::providerNotFound);
    }
    std::optional<CatalogItem> row;
    try {
        row = catalog_->item(identifier);
    } catch (...) {
        throw failureOf(std::current_exception());
    }
    if (!row) {
        throw FileProviderError(Code::noSuchItem);
    }
    return std::make_shared<DriveItem>(*row, parentIdentifier(*row, *catalog_, domain_.identifier));
}

QCoro::Task<FileProviderReplicatedExtension::FetchedContents> FileProviderExtension::fetchContents(
    QString identifier, std::optional<FileProviderItemVersion>, std::shared_ptr<Progress> progress,
    CancellationToken cancel) {
    start(progress);
    const std::shared_ptr<Catalog> catalog = catalog_;
    const std::optional<RcloneClient> client = client_;
    const FileProviderDomain domain = domain_;

    std::optional<CatalogItem> row;
    QString path;
    try {
        if (!catalog) {
            throw FileProviderError(Code::providerNotFound);
        }
        row = catalog->item(identifier);
        if (row) {
            const QString directory = temporaryDirectory(domain);
            if (!client) {
                throw FileProviderError(Code::notAuthenticated);
            }
            path = co_await client->download(row->path, directory, progress, std::move(cancel));
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        qCCritical(lcExtension, "fetchContents failed: %s",
                   qUtf8Printable(ErrorMapping::description(error)));
        throw failureOf(error);
    }
    if (!row) {
        throw FileProviderError(Code::noSuchItem);
    }

    markMaterialized(*catalog, row->id);
    FetchedContents fetched{path, std::make_shared<DriveItem>(
                                      *row, parentIdentifier(*row, *catalog, domain.identifier))};
    qCDebug(lcExtension, "fetched %s (%lld bytes)", qUtf8Printable(row->path), row->size);
    co_return fetched;
}

QCoro::Task<FileProviderExtension::Streamed> FileProviderExtension::stream(
    std::optional<RcloneClient> client, std::shared_ptr<Catalog> catalog, QString domain,
    QString identifier, std::optional<FileProviderItemVersion> version,
    FileProviderRange minimalRange, qint64 alignment, ContentSink sink, CancellationToken cancel) {
    if (!catalog) {
        throw FileProviderError(Code::providerNotFound);
    }
    std::optional<CatalogItem> row = catalog->item(identifier);
    if (!row) {
        throw FileProviderError(Code::noSuchItem);
    }
    const FileProviderRange range =
        RangeAlignment::align(minimalRange, alignment < 2 ? 1 : alignment, row->size);
    if (!client) {
        throw FileProviderError(Code::notAuthenticated);
    }
    // Built before it is awaited: g++ 12 miscompiles a braced initializer inside a co_await
    // expression.
    const RcloneClient::ByteRange bytes{range.location, range.location + range.length};
    qint64 arrived = 0;
    ConfirmedBytes confirmed(
        [&](QByteArrayView piece) {
            sink(range.location + arrived, piece);
            arrived += piece.size();
        },
        !version.has_value());
    // The drive is asked once the reply's head came, and answers beside its body.
    std::optional<QCoro::Task<void>> confirming;
    RcloneClient::RangeReceiver receiver;
    receiver.begin = [&](std::optional<qint64> objectSize) {
        if (!version) {
            return;
        }
        if (!sameVersion(*version, *row, objectSize)) {
            throw OtherVersion{};
        }
        confirming.emplace(confirmed.confirm(*client, row->path, *row, cancel));
    };
    receiver.bytes = [&](QByteArrayView piece) { confirmed.take(piece); };
    bool otherVersion = false;
    // At most twice: a second time from where the item went with its folder.
    for (int attempt = 0;; ++attempt) {
        if (version) {
            confirmed.expect();
        }
        std::exception_ptr failure;
        try {
            co_await client->download(row->path, bytes, receiver, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        // The confirmation hands bytes to the sink: it ends before the fetch does.
        if (confirming) {
            co_await std::move(*confirming);
            confirming.reset();
        }
        bool missing = false;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const RcloneError& error) {
                missing = error.kind() == RcloneError::Case::notFound && attempt == 0;
            } catch (const OtherVersion&) {
                otherVersion = true;
            } catch (...) {
            }
        }
        if (missing) {
            // Not at its path: the item is fetched from where it went with its folder.
            row = co_await relocate(*client, catalog, domain, *row, cancel);
            if (!row) {
                throw RcloneError::notFound();
            }
            continue;
        }
        otherVersion = otherVersion || confirmed.isOtherVersion();
        if (!failure) {
            failure = confirmed.failure();
        }
        if (failure && !otherVersion) {
            std::rethrow_exception(failure);
        }
        break;
    }
    if (otherVersion) {
        // Bytes of another version than the caller holds: it learns the new one.
        qCInfo(lcExtension, "%s changed on the drive", qUtf8Printable(row->path));
        co_await learn(*client, catalog, domain, row->path, cancel);
        throw FileProviderError(Code::versionNoLongerAvailable);
    }
    // Past the end of an object the service answers with a short or empty body, so a file
    // that shrank since it was listed delivers less than the aligned range. Only the bytes
    // that came are reported: the rest of the range would otherwise read as zeros.
    if (range.location == 0 && arrived >= row->size) {
        markMaterialized(*catalog, row->id);
    }
    co_return Streamed{*row, {range.location, arrived}};
}

QCoro::Task<FileProviderRange> FileProviderExtension::streamPartialContents(
    QString identifier, std::optional<FileProviderItemVersion> version,
    FileProviderRange minimalRange, qint64 alignment, ContentSink sink, CancellationToken cancel) {
    try {
        const Streamed streamed = co_await stream(
            client_, catalog_, domain_.identifier, std::move(identifier), std::move(version),
            minimalRange, alignment, std::move(sink), std::move(cancel));
        co_return streamed.range;
    } catch (...) {
        throw failureOf(std::current_exception());
    }
}

QCoro::Task<FileProviderReplicatedExtension::PartialContents>
FileProviderExtension::fetchPartialContents(QString identifier,
                                            std::optional<FileProviderItemVersion> version,
                                            FileProviderRange minimalRange, qint64 alignment,
                                            std::shared_ptr<Progress> progress,
                                            CancellationToken cancel) {
    start(progress);
    const std::shared_ptr<Catalog> catalog = catalog_;
    const FileProviderDomain domain = domain_;
    QByteArray data;
    std::optional<Streamed> streamed;
    QString path;
    try {
        streamed = co_await stream(
            client_, catalog, domain.identifier, std::move(identifier), std::move(version),
            minimalRange, alignment, [&data](qint64, QByteArrayView piece) { data.append(piece); },
            std::move(cancel));
        path = writeSparse(data, streamed->range.location, domain);
    } catch (...) {
        throw failureOf(std::current_exception());
    }
    PartialContents partial{
        path,
        std::make_shared<DriveItem>(streamed->row,
                                    parentIdentifier(streamed->row, *catalog, domain.identifier)),
        streamed->range};
    if (progress) {
        progress->setCompletedUnitCount(fetchUnits);
    }
    co_return partial;
}

void FileProviderExtension::materializationChanged(const QString& identifier, bool materialized) {
    if (!catalog_) {
        return;
    }
    try {
        // Most changes find the flag as it should be (a fetch that covered the file marked it
        // already, content dropped was never whole): those cost a read, not a write.
        const std::optional<CatalogItem> row = catalog_->item(identifier);
        if (row && row->materialized != materialized) {
            catalog_->setMaterialized(materialized, identifier);
        }
    } catch (...) {
    }
}

QCoro::Task<FileProviderItemPointer> FileProviderExtension::currentItem(QString identifier,
                                                                        CancellationToken cancel) {
    const std::shared_ptr<Catalog> catalog = catalog_;
    const std::optional<RcloneClient> client = client_;
    const QString domain = domain_.identifier;
    std::optional<CatalogItem> current;
    try {
        if (!catalog) {
            throw FileProviderError(Code::providerNotFound);
        }
        const std::optional<CatalogItem> row = catalog->item(identifier);
        if (!row) {
            throw FileProviderError(Code::noSuchItem);
        }
        if (!client) {
            throw FileProviderError(Code::notAuthenticated);
        }
        current = co_await learn(*client, catalog, domain, row->path, cancel);
        // Another item at its path now: the one asked for is gone from there.
        if (!current || current->id != identifier) {
            throw FileProviderError(Code::noSuchItem);
        }
    } catch (...) {
        throw failureOf(std::current_exception());
    }
    co_return std::make_shared<DriveItem>(*current, parentIdentifier(*current, *catalog, domain));
}

std::unique_ptr<FileProviderEnumerator> FileProviderExtension::enumerator(
    const QString& containerIdentifier) {
    if (!client_) {
        throw FileProviderError(Code::notAuthenticated);
    }
    if (!catalog_) {
        throw FileProviderError(Code::providerNotFound);
    }
    return std::make_unique<DriveEnumerator>(containerIdentifier, domain_.identifier, *client_,
                                             catalog_, reachableNames_);
}

std::unique_ptr<FileProviderEnumerator> FileProviderExtension::storedEnumerator(
    const QString& containerIdentifier) {
    if (!catalog_) {
        throw FileProviderError(Code::providerNotFound);
    }
    return std::make_unique<DriveEnumerator>(containerIdentifier, domain_.identifier, std::nullopt,
                                             catalog_, reachableNames_);
}

std::unique_ptr<FileProviderSearchEnumerator> FileProviderExtension::searchEnumerator(
    const QString& query) {
    return std::make_unique<DriveSearchEnumerator>(query, domain_.identifier, catalog_);
}

std::optional<RcloneClient> FileProviderExtension::makeClient(const FileProviderDomain& domain) {
    const std::optional<RuntimeConfig> config = RuntimeConfig::readDefault();
    if (!config) {
        return std::nullopt;
    }
    const std::optional<RuntimeConfig::Drive> drive = config->drive(domain.identifier);
    if (!drive) {
        return std::nullopt;
    }
    // A hash in the listing tells content apart that size and time do not.
    return RcloneClient(config->endpoint.baseURL(), drive->remote, config->endpoint.user,
                        config->endpoint.token)
        .withContentHashes();
}

std::shared_ptr<Catalog> FileProviderExtension::openCatalog() {
    const QString path = Catalog::defaultURL();
    if (path.isEmpty()) {
        return nullptr;
    }
    try {
        auto catalog = std::make_shared<Catalog>(path);
        // Each write of a file commits its row (a host commits a few together, batchRecords):
        // a commit only appends to the log, which the enumerators sync before they hand out an
        // anchor that counts it (a host keeps its anchor in a file). The drive holds what a lost
        // commit described.
        catalog->deferDurability();
        // A walk lists folder after folder, several at once: their rows are written in batches
        // (a tenth of a second at most, or until no other listing is awaited) instead of one
        // commit each.
        catalog->batchReconciliations(listingBatchWindow);
        return catalog;
    } catch (...) {
        return nullptr;
    }
}

void FileProviderExtension::batchRecords(std::chrono::milliseconds window) {
    if (catalog_) {
        catalog_->batchRecords(window);
    }
}

QString FileProviderExtension::temporaryDirectory(const FileProviderDomain& domain) {
    const std::optional<FileProviderManager> manager = FileProviderManager::manager(domain);
    if (!manager) {
        throw FileProviderError(Code::providerNotFound);
    }
    return manager->temporaryDirectory();
}

QString FileProviderExtension::parentIdentifier(const CatalogItem& row, Catalog& catalog,
                                                const QString& domain) {
    if (!row.parentPath.isEmpty()) {
        try {
            if (const std::optional<CatalogItem> parent = catalog.item(domain, row.parentPath)) {
                return parent->id;
            }
        } catch (...) {
            // An unreadable folder row counts as none: the item shows at the root.
        }
    }
    return FileProviderItemIdentifier::rootContainer;
}

QCoro::Task<std::optional<CatalogItem>> FileProviderExtension::learn(
    RcloneClient client, std::shared_ptr<Catalog> catalog, QString domain, QString path,
    CancellationToken cancel, bool downloaded) {
    const std::optional<RcloneEntry> entry = co_await client.stat(path, std::move(cancel));
    if (!entry) {
        catalog->markDeleted(domain, path);
        co_return std::nullopt;
    }
    co_return catalog->record(domain, path, *entry, downloaded);
}

QCoro::Task<std::optional<CatalogItem>> FileProviderExtension::relocate(
    RcloneClient client, std::shared_ptr<Catalog> catalog, QString domain, CatalogItem row,
    CancellationToken cancel) {
    QString folder = row.parentPath;
    while (!folder.isEmpty()) {
        const std::optional<RcloneEntry> entry = co_await client.stat(folder, cancel);
        if (entry && entry->isDirectory) {
            break;
        }
        folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(u'/'), 0));
    }
    if (folder == row.parentPath) {
        co_return std::nullopt;  // its folder is where it was: the item itself went
    }
    const qint64 requestedAt = catalog->currentAnchor(domain);
    const QList<RcloneEntry> entries = co_await client.list(folder, cancel);
    catalog->reconcile(domain, folder, entries, requestedAt);
    const std::optional<CatalogItem> moved = catalog->item(row.id);
    if (!moved || moved->name != row.name || moved->path == row.path) {
        co_return std::nullopt;
    }
    qCInfo(lcExtension, "%s moved with its folder to %s", qUtf8Printable(row.path),
           qUtf8Printable(moved->path));
    co_return moved;
}

QString FileProviderExtension::writeSparse(const QByteArray& data, qint64 offset,
                                           const FileProviderDomain& domain) {
    const QString path =
        QDir(temporaryDirectory(domain))
            .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    QFile file(path);
    // Owner-only from its creation: it holds the user's data.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw FileProviderError(Code::cannotSynchronize);
    }
    // Seeking past the end leaves a hole: the bytes before the range take no space.
    if (!file.seek(offset) || file.write(data) != data.size() || !file.flush()) {
        const FileError failure(file);
        file.remove();
        throw failure;
    }
    return path;
}

}  // namespace zephrilon
