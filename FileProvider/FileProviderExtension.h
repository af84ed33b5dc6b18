#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "FileProvider/ReachableNames.h"
#include "FileProvider/UploadLeftovers.h"
#include "Platform/FileProvider/FileProviderReplicatedExtension.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

class Catalog;

// Serves one drive (one File Provider domain) to its host: items, whole and ranged contents,
// enumerators and search. At creation it reads "runtime.json" once to build the drive's rc
// client and opens the shared catalog once; it works from these and the host's arguments,
// and never talks to the app. Either may be absent (no configuration for the drive, a catalog
// that cannot be opened): the root and the trash are still served, every other request fails
// with notAuthenticated or providerNotFound.
//
// Identifiers: the root container is the drive's top folder (""), the trash container its
// folder ".zephrilon-trash", the working set is only enumerated, and any other identifier is
// the id of a catalog row.
//
// Used from one thread, whose event loop runs the coroutines. A request keeps what it needs,
// so the extension may be released while requests run.
class FileProviderExtension final : public FileProviderReplicatedExtension {
public:
    explicit FileProviderExtension(FileProviderDomain domain);
    ~FileProviderExtension() override;

    const FileProviderDomain& domain() const { return domain_; }

    // For a host, whose writers close files one after another: from here on the row written
    // after each write request joins the catalog's batch, committed within `window`
    // (Catalog::batchRecords). Until then each row commits before its request returns.
    void batchRecords(std::chrono::milliseconds window);

    void invalidate() override;
    FileProviderItemPointer item(const QString& identifier) override;
    // Downloads the file into the domain's temporary directory (a new file each time) and
    // marks its row downloaded; the item returned still shows the row as it was read.
    QCoro::Task<FetchedContents> fetchContents(QString identifier,
                                               std::optional<FileProviderItemVersion> version,
                                               std::shared_ptr<Progress> progress,
                                               CancellationToken cancel) override;
    // Downloads the aligned range into a new sparse file at its offset. The range reported is
    // what the service sent, which is less than asked for when the file shrank since it was
    // listed; the row is marked downloaded only when that covers the whole file. Bytes of
    // another version than `version` are not handed out: the catalog's row, the reply's size
    // and what the service reports at the file's path once the reply began (size, time, and
    // hash where the drive gives one) must all be of it. Bytes wait until the service has
    // answered. Otherwise the file's row is learned anew from the service and the fetch fails
    // with versionNoLongerAvailable.
    QCoro::Task<PartialContents> fetchPartialContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        FileProviderRange minimalRange, qint64 alignment, std::shared_ptr<Progress> progress,
        CancellationToken cancel) override;
    // The same fetch, handed to the sink as it arrives over a kept connection to the service;
    // the item's row is read once from the catalog, and nothing is written to a file.
    QCoro::Task<FileProviderRange> streamPartialContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        FileProviderRange minimalRange, qint64 alignment, ContentSink sink,
        CancellationToken cancel) override;
    // Asks the service for what stands at the item's path and writes it to the catalog; noSuchItem
    // when nothing, or another item, stands there now.
    QCoro::Task<FileProviderItemPointer> currentItem(QString identifier,
                                                     CancellationToken cancel) override;
    // Sets the row's downloaded flag when it says otherwise; best effort, like every marking of
    // the flag.
    void materializationChanged(const QString& identifier, bool materialized) override;
    // Any container is accepted; one without a row fails when it is enumerated.
    std::unique_ptr<FileProviderEnumerator> enumerator(const QString& containerIdentifier) override;
    // The same enumerations from the catalog alone, listing nothing through the service.
    std::unique_ptr<FileProviderEnumerator> storedEnumerator(
        const QString& containerIdentifier) override;
    std::unique_ptr<FileProviderSearchEnumerator> searchEnumerator(const QString& query) override;

    // Makes a folder, or copies a file (keeping its modification time), in the template's
    // parent folder, after checking that nothing stands at its path: a folder fails with
    // filenameCollision there, a file goes to its conflict-copy name instead (the item returned
    // then has that name). A file's path is checked once its bytes are copied, just before they
    // take the name. The new row is what the service reports at its path.
    QCoro::Task<WriteResult> createItem(FileProviderItemPointer itemTemplate,
                                        std::optional<QString> contents,
                                        FileProviderCreateItemOptions options,
                                        std::shared_ptr<Progress> progress,
                                        CancellationToken cancel) override;
    // The item is the one its caller saw: the name in `baseVersion`'s metadata, or for contents
    // and times alone the place `item` names; when the row of its identifier stands elsewhere now
    // (the drive's item is gone from that place), the request fails with noSuchItem.
    // In this order, each when asked: trashes the item (the trash container as parent: it goes
    // to its former path in the trash folder, or the first free numbered name there); restores
    // a trashed item to its former path; renames or moves it; writes its contents; sets its
    // modification time. A taken place fails with filenameCollision (a restore never replaces;
    // a rename or move replaces what stands there only with replacesExistingItem, a folder
    // only an empty folder, else directoryNotEmpty). Contents are copied beside the file under
    // a temporary name and moved over it once complete, keeping the local file's time; when the
    // file changed on the drive since `baseVersion` (before they were copied, or while they
    // were: it is looked at again just before the move), they go to a conflict copy instead and
    // the result asks for the content again. A time the drive does not keep leaves the drive's.
    // Each change is learned back from what the service reports at the item's new place.
    QCoro::Task<WriteResult> modifyItem(FileProviderItemPointer item,
                                        FileProviderItemVersion baseVersion,
                                        FileProviderItemFields changedFields,
                                        std::optional<QString> contents,
                                        FileProviderModifyItemOptions options,
                                        std::shared_ptr<Progress> progress,
                                        CancellationToken cancel) override;
    // Deletes a file, or a folder: with recursive, with everything in it; without, only when it
    // holds nothing (directoryNotEmpty otherwise). An item the catalog does not know, the drive
    // no longer has, or whose row now stands for another name than `baseVersion` gives, counts
    // as deleted: nothing is sent.
    QCoro::Task<void> deleteItem(QString identifier, FileProviderItemVersion baseVersion,
                                 FileProviderDeleteItemOptions options,
                                 CancellationToken cancel) override;

    // The rc client of the domain's drive from the container's "runtime.json"; none when the
    // container, the file or the drive cannot be found or read.
    static std::optional<RcloneClient> makeClient(const FileProviderDomain& domain);
    // The container's catalog; none when it cannot be opened.
    static std::shared_ptr<Catalog> openCatalog();
    // The domain's temporary directory from its File Provider manager. Throws
    // FileProviderError providerNotFound when the domain is not registered, and the manager's
    // error when the directory cannot be made.
    static QString temporaryDirectory(const FileProviderDomain& domain);
    // The identifier of the folder holding the row: the root container for a row at the top
    // and for one whose folder has no live row (or cannot be read), else the folder's row id.
    static QString parentIdentifier(const CatalogItem& row, Catalog& catalog,
                                    const QString& domain);

private:
    class Writer;
    // What the service reports at `path`, written to the catalog as its row; none (the row
    // tombstoned) when nothing stands there. `downloaded`: written just now from content held
    // here, which the row then says (Catalog::record).
    static QCoro::Task<std::optional<CatalogItem>> learn(RcloneClient client,
                                                         std::shared_ptr<Catalog> catalog,
                                                         QString domain, QString path,
                                                         CancellationToken cancel,
                                                         bool downloaded = false);
    // Where the item of `row`, which the drive no longer has at the row's path, is now, when a
    // folder above it was renamed or moved on the drive: the nearest folder above it that the
    // drive still has is listed into the catalog, whose rows beneath a renamed folder go along
    // with it. None when the item's own folder is still there, or the item is not found under
    // its name elsewhere.
    static QCoro::Task<std::optional<CatalogItem>> relocate(RcloneClient client,
                                                            std::shared_ptr<Catalog> catalog,
                                                            QString domain, CatalogItem row,
                                                            CancellationToken cancel);
    // The row the bytes came from, and the range that came.
    struct Streamed {
        CatalogItem row;
        FileProviderRange range;
    };
    // The partial fetch both fetchPartialContents and streamPartialContents make: the aligned
    // range of the item's content goes to `sink` as it arrives. Throws what it meets, unmapped.
    static QCoro::Task<Streamed> stream(std::optional<RcloneClient> client,
                                        std::shared_ptr<Catalog> catalog, QString domain,
                                        QString identifier,
                                        std::optional<FileProviderItemVersion> version,
                                        FileProviderRange minimalRange, qint64 alignment,
                                        ContentSink sink, CancellationToken cancel);
    // What a write needs; throws providerNotFound without a catalog and notAuthenticated
    // without a client.
    Writer writer() const;

    // Writes `data` at `offset` of a new file in the domain's temporary directory, leaving a
    // hole before it, and returns the file's path.
    static QString writeSparse(const QByteArray& data, qint64 offset,
                               const FileProviderDomain& domain);

    FileProviderDomain domain_;
    std::optional<RcloneClient> client_;
    std::shared_ptr<Catalog> catalog_;
    // Which of the drive's listed names reach their items, as its enumerators found.
    std::shared_ptr<ReachableNames> reachableNames_ = std::make_shared<ReachableNames>();
    std::shared_ptr<UploadLeftovers> leftovers_ = std::make_shared<UploadLeftovers>();
};

}  // namespace zephrilon
