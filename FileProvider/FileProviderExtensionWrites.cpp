// The extension's write requests: creating, modifying (trash, restore, rename, move, contents)
// and deleting items, each on the drive through the rclone service and then in the catalog as
// the one item the service reports at the path it wrote ("operations/stat"), never through a
// listing of the folder: a listing taken while other writes land in the same folder could undo
// them.

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>

#include "FileProvider/ConflictNaming.h"
#include "FileProvider/DriveItem.h"
#include "FileProvider/ErrorMapping.h"
#include "FileProvider/FileProviderExtension.h"
#include "FileProvider/LandedContent.h"
#include "FileProvider/TrashPaths.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {

namespace {

using Code = FileProviderError::Code;
using WriteResult = FileProviderReplicatedExtension::WriteResult;

// How many numbered names beside a taken place in the trash are tried before giving up.
constexpr int trashNameAttempts = 1000;

// Content larger than this is sent as jobs of the service: a drive may take longer than the
// client's silence limit to take it (a backend that buffers a whole upload, or moves by
// copying), and the service says nothing meanwhile.
constexpr qint64 largestWaitedReply = 1 << 20;

RcloneClient::Wait waitFor(const QString& contents) {
    return QFileInfo(contents).size() > largestWaitedReply ? RcloneClient::Wait::job
                                                           : RcloneClient::Wait::reply;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The name the bytes of the local file `contents` are uploaded under before they are moved
// into place. It depends on that file alone, so a new attempt with the same file replaces
// what an attempt cut short left behind.
QString temporaryUploadName(const QString& contents) {
    static const QUuid space(QStringLiteral("5b0b5e9e-4f53-4f5e-9d3c-6a1f0e7c2d41"));
    return RcloneClient::temporaryUploadPrefix +
           QUuid::createUuidV5(space, contents).toString(QUuid::WithoutBraces);
}

// The error a failed write reports. A refusal of the extension's own (a taken name, a folder
// that is not empty) is no fault and is logged as information; so is one of the drive's that
// no retry changes, whose caller says what becomes of the item.
FileProviderError failureOf(const char* request, const std::exception_ptr& error) {
    const FileProviderError::Code code = ErrorMapping::code(error);
    const QString description = ErrorMapping::description(error);
    try {
        std::rethrow_exception(error);
    } catch (const FileProviderError&) {
        qCInfo(lcExtension, "%s refused: %s", request, qUtf8Printable(description));
    } catch (...) {
        if (FileProviderError::isRefusedForGood(code)) {
            qCInfo(lcExtension, "%s refused for good: %s", request, qUtf8Printable(description));
            return FileProviderError(code);
        }
        qCCritical(lcExtension, "%s failed: %s", request, qUtf8Printable(description));
    }
    return FileProviderError(code);
}

}  // namespace

// What a write request works with, copied before the request first waits, and the steps the
// requests share.
class FileProviderExtension::Writer {
public:
    // The result of writing contents: `written` with the file's row read again after the
    // upload, or `conflicted` with its current row when the drive's version was not the one
    // the edit started from and the edit went to a conflict copy.
    struct WriteOutcome {
        enum class Kind { written, conflicted };
        Kind kind = Kind::written;
        CatalogItem row;
    };

    QString domain;
    RcloneClient client;
    std::shared_ptr<Catalog> catalog;
    std::shared_ptr<UploadLeftovers> leftovers;

    // The path of the folder an identifier names: "" for the root, else its live row's path;
    // noSuchItem for anything else (the trash container included).
    QString directoryPath(const QString& identifier) const {
        if (identifier == FileProviderItemIdentifier::rootContainer) {
            return QString();
        }
        const std::optional<CatalogItem> row = catalog->item(identifier);
        if (!row) {
            throw FileProviderError(Code::noSuchItem);
        }
        return row->path;
    }

    QCoro::Task<std::optional<CatalogItem>> learn(QString path, CancellationToken cancel,
                                                  bool downloaded = false) const {
        return FileProviderExtension::learn(client, catalog, domain, std::move(path),
                                            std::move(cancel), downloaded);
    }

    // What the service reports at `path`, where an item was just written: cannotSynchronize
    // when it reports nothing. `downloaded`: written from content held here.
    QCoro::Task<CatalogItem> learnWritten(QString path, CancellationToken cancel,
                                          bool downloaded = false) const {
        const std::optional<CatalogItem> row = co_await learn(path, cancel, downloaded);
        if (!row) {
            throw FileProviderError(Code::cannotSynchronize);
        }
        co_return *row;
    }

    std::shared_ptr<DriveItem> itemFor(const CatalogItem& row) const {
        return std::make_shared<DriveItem>(row, parentIdentifier(row, *catalog, domain));
    }

    // Fails unless `path` is free: filenameCollision when something stands there, unless the
    // caller replaces it on purpose and it is of the same kind; a folder only when empty
    // (directoryNotEmpty otherwise).
    QCoro::Task<void> checkTarget(QString path, bool isFolder, bool replacing,
                                  CancellationToken cancel) const {
        const std::optional<RcloneEntry> existing = co_await client.stat(path, cancel);
        if (!existing) {
            co_return;
        }
        if (!replacing || existing->isDirectory != isFolder) {
            throw FileProviderError(Code::filenameCollision);
        }
        if (existing->isDirectory && !(co_await client.list(path, cancel)).isEmpty()) {
            throw FileProviderError(Code::directoryNotEmpty);
        }
    }

    // The trash place `path`, or the first free numbered name beside it: "b 2.txt", "b 3.txt".
    QCoro::Task<QString> freeTrashPath(QString path, CancellationToken cancel) const {
        if (!co_await client.stat(path, cancel)) {
            co_return path;
        }
        const QString folder = parentOf(path);
        const QString name = nameOf(path);
        for (int number = 2; number < trashNameAttempts; ++number) {
            const QString candidate = Catalog::join(folder, ConflictNaming::numbered(name, number));
            if (!co_await client.stat(candidate, cancel)) {
                co_return candidate;
            }
        }
        throw FileProviderError(Code::filenameCollision);
    }

    // Moves a file (replacing what stands at `to`) or a folder with everything in it, and
    // returns its row there. A folder move is checked: files left at the old place fail it with
    // cannotSynchronize. The row goes with the item (what it replaced keeps its own), and the
    // rows beneath a moved folder take their new paths, keeping their ids.
    QCoro::Task<CatalogItem> moveItem(QString from, QString to, bool isFolder,
                                      CancellationToken cancel) const {
        if (!isFolder) {
            co_await client.move(from, to, cancel);
        } else {
            co_await client.moveDirectory(from, to, cancel);
            QList<RcloneEntry> left;
            try {
                left = co_await client.listFiles(from, cancel);
            } catch (const RcloneError& error) {
                if (error.kind() != RcloneError::Case::notFound) {
                    throw;
                }
            }
            if (!left.isEmpty()) {
                qCCritical(lcExtension, "moving %s to %s left %lld file(s) behind",
                           qUtf8Printable(from), qUtf8Printable(to), qint64(left.size()));
                throw FileProviderError(Code::cannotSynchronize);
            }
        }
        const std::optional<RcloneEntry> entry = co_await client.stat(to, cancel);
        if (!entry) {
            catalog->markDeleted(domain, from);
            throw FileProviderError(Code::cannotSynchronize);
        }
        co_return catalog->recordMove(domain, from, to, *entry);
    }

    // Copies the local file `contents` beside its target in `folder`, under a temporary name
    // (the copy keeps the file's modification time); a large file is copied as a job of the
    // service. Returns the temporary path.
    QCoro::Task<QString> copyBeside(QString contents, QString folder,
                                    std::shared_ptr<Progress> progress,
                                    CancellationToken cancel) const {
        const QString temporary = Catalog::join(folder, temporaryUploadName(contents));
        co_await client.copyLocalFile(contents, temporary, waitFor(contents), progress, cancel);
        co_return temporary;
    }

    // Moves the copied bytes over `target`, so the target never holds a part of them. When this
    // or the copy failed, the temporary object is removed, and the failure thrown. One whose
    // removal fails, or that the service may still write (the attempt was cut short before it
    // answered), is removed once the drive answers again (see removeLeftovers()), unless a later
    // attempt with the same contents moves it into place first.
    QCoro::Task<void> moveOver(QString contents, QString temporary, QString target,
                               std::exception_ptr failure, CancellationToken cancel) const {
        if (!failure) {
            try {
                co_await client.move(temporary, target, cancel, waitFor(contents));
                co_return;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        leftovers->add(temporary);
        if (RcloneError::isAnswer(failure)) {
            try {
                co_await client.deleteFile(temporary, cancel);
                leftovers->removed(temporary);
            } catch (const RcloneError& error) {
                if (error.kind() == RcloneError::Case::notFound) {
                    leftovers->removed(temporary);
                }
            } catch (...) {
                // Removed once the drive answers again.
            }
        }
        std::rethrow_exception(failure);
    }

    // Removes the temporary objects uploads cut short left, once a write reached the drive:
    // each stays listed until the drive answers its removal. Runs on its own, one round at a
    // time; an object an upload under way uses is left to it.
    static QCoro::Task<void> removeLeftovers(RcloneClient service,
                                             std::shared_ptr<UploadLeftovers> left) {
        if (left->removing) {
            co_return;
        }
        left->removing = true;
        for (const QString& temporary : left->idle()) {
            try {
                co_await service.deleteFile(temporary, CancellationToken());
                qCInfo(lcExtension, "removed %s, left by an upload cut short",
                       qUtf8Printable(temporary));
            } catch (const RcloneError& error) {
                if (error.kind() != RcloneError::Case::notFound) {
                    continue;
                }
            } catch (...) {
                continue;
            }
            left->removed(temporary);
        }
        left->removing = false;
    }

    // The conflict-copy name beside the file `path`, stamped now.
    static QString conflictCopyPath(const QString& path) {
        return Catalog::join(parentOf(path),
                             ConflictNaming::name(nameOf(path), QDateTime::currentDateTime()));
    }

    // Puts a new file named `name` in `folder`, or, when something of that name stands there
    // (made since the folder was listed, or by another device while the bytes were copied), at
    // its conflict-copy name beside it; returns its path. The name is looked up once the bytes
    // are copied, just before they move onto it, for a file only (a lookup that must also find
    // a folder makes the service list the whole folder); a folder there shows when the move
    // onto it fails.
    QCoro::Task<QString> putNew(QString contents, QString folder, QString name,
                                std::shared_ptr<Progress> progress,
                                CancellationToken cancel) const {
        const QString path = Catalog::join(folder, name);
        const QString temporary = Catalog::join(folder, temporaryUploadName(contents));
        const UploadLeftovers::InUse inUse(*leftovers, temporary);
        std::exception_ptr failure;
        bool taken = false;
        try {
            co_await copyBeside(contents, folder, progress, cancel);
            taken = (co_await client.statFile(path, cancel)).has_value();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && !taken) {
            std::exception_ptr moveFailure;
            try {
                co_await client.move(temporary, path, cancel, waitFor(contents));
                co_return path;
            } catch (...) {
                moveFailure = std::current_exception();
            }
            const std::optional<RcloneEntry> there = co_await client.stat(path, cancel);
            if (!there || !there->isDirectory) {
                co_await moveOver(contents, temporary, path, moveFailure, cancel);
            }
            taken = true;
        }
        QString target = path;
        if (taken) {
            target = conflictCopyPath(path);
            qCInfo(lcExtension, "%s is taken; creating %s", qUtf8Printable(path),
                   qUtf8Printable(target));
        }
        co_await moveOver(contents, temporary, target, failure, cancel);
        co_return target;
    }

    // Gives the file of `row` the modification time `time`, through a stand-in made in
    // `scratchFolder`. A file whose size on the drive is not the row's (written there since it
    // was listed) is asked once more at the size the drive now reports: the time goes with its
    // new bytes. A drive that keeps no times keeps its own (logged). Returns its row as the
    // service then reports it, or, on a drive that keeps times to the millisecond, as it was
    // with the new time (nothing else of it changed, and the service is not asked again).
    QCoro::Task<CatalogItem> setTime(CatalogItem row, QDateTime time, QString scratchFolder,
                                     CancellationToken cancel) const {
        qint64 size = row.size;
        for (bool again = true;; again = false) {
            std::optional<RcloneError> refused;
            try {
                if (co_await client.setModificationTime(row.path, time, size, scratchFolder,
                                                        cancel) &&
                    size == row.size) {
                    RcloneEntry entry;
                    entry.path = row.path;
                    entry.name = row.name;
                    entry.size = row.size;
                    entry.modTime = time;
                    entry.hash = row.hash;
                    co_return catalog->record(domain, row.path, entry);
                }
            } catch (const RcloneError& error) {
                if (error.kind() != RcloneError::Case::backend) {
                    throw;
                }
                refused = error;
            }
            const CatalogItem written = co_await learnWritten(row.path, cancel);
            if (refused && again && written.size >= 0 && written.size != size) {
                size = written.size;
                continue;
            }
            if (refused) {
                qCInfo(lcExtension, "the drive keeps no time for %s: %s", qUtf8Printable(row.path),
                       refused->what());
            }
            co_return written;
        }
    }

    QCoro::Task<WriteResult> trash(CatalogItem row, CancellationToken cancel) const {
        QString target = TrashPaths::trashed(row.path);
        CatalogItem trashed = row;
        if (target != row.path) {
            target = co_await freeTrashPath(target, cancel);
            trashed = co_await moveItem(row.path, target, row.isDirectory, cancel);
        }
        co_return WriteResult{
            std::make_shared<DriveItem>(trashed, FileProviderItemIdentifier::trashContainer),
            {},
            false};
    }

    // Puts a trashed item back at its former path, which must be free.
    QCoro::Task<WriteResult> restore(CatalogItem row, CancellationToken cancel) const {
        const QString target = TrashPaths::restored(row.path);
        co_await checkTarget(target, row.isDirectory, false, cancel);
        const CatalogItem restored = co_await moveItem(row.path, target, row.isDirectory, cancel);
        co_return WriteResult{itemFor(restored), {}, false};
    }

    // Renames or moves the row's item to the name and parent asked for; returns its row there.
    QCoro::Task<CatalogItem> rename(CatalogItem row, FileProviderItemPointer item,
                                    FileProviderItemFields changedFields, bool replacing,
                                    CancellationToken cancel) const {
        const QString folder = changedFields.testFlag(FileProviderItemField::parentItemIdentifier)
                                   ? directoryPath(item->parentItemIdentifier())
                                   : row.parentPath;
        const QString target = Catalog::join(folder, item->filename());
        if (target == row.path) {
            co_return row;
        }
        co_await checkTarget(target, row.isDirectory, replacing, cancel);
        co_return co_await moveItem(row.path, target, row.isDirectory, cancel);
    }

    // What the service reports of the item of `row`: at the row's path, or, when a folder
    // above it was renamed or moved on the drive, at its new place; none (the row tombstoned)
    // when it is at neither.
    QCoro::Task<std::optional<CatalogItem>> learnItem(CatalogItem row,
                                                      CancellationToken cancel) const {
        if (const std::optional<RcloneEntry> entry = co_await client.stat(row.path, cancel)) {
            co_return catalog->record(domain, row.path, *entry);
        }
        const std::optional<CatalogItem> moved =
            co_await FileProviderExtension::relocate(client, catalog, domain, row, cancel);
        if (moved) {
            co_return co_await learn(moved->path, cancel);
        }
        catalog->markDeleted(domain, row.path);
        co_return std::nullopt;
    }

    // Writes the contents over the file of `row`, which the caller saw at `row`'s path. The
    // file is asked for first, where it is now (it goes with a folder renamed on the drive):
    // gone, or another item at its place, and the write is one for a file gone from the drive
    // (noSuchItem). When the drive's file is not the version the edit started from, before the
    // bytes are copied or once they are (another device saved it meanwhile), the bytes go to a
    // conflict copy beside it.
    QCoro::Task<WriteOutcome> writeContents(QString contents, CatalogItem row,
                                            QByteArray baseVersion,
                                            std::shared_ptr<Progress> progress,
                                            CancellationToken cancel) const {
        const std::optional<CatalogItem> found = co_await learnItem(row, cancel);
        if (!found || found->id != row.id) {
            qCInfo(lcExtension, "%s is gone from the drive", qUtf8Printable(row.path));
            throw FileProviderError(Code::noSuchItem);
        }
        const CatalogItem current = *found;
        const QString temporary = Catalog::join(current.parentPath, temporaryUploadName(contents));
        const UploadLeftovers::InUse inUse(*leftovers, temporary);
        std::exception_ptr failure;
        const bool changedBefore = DriveItem::contentVersion(current) != baseVersion;
        bool changedSince = false;
        try {
            co_await copyBeside(contents, current.parentPath, progress, cancel);
            if (!changedBefore) {
                // Just before the bytes move over the file. Nothing there (deleted meanwhile)
                // loses nothing: the edit takes the name again.
                const std::optional<RcloneEntry> there =
                    co_await client.statFile(current.path, cancel);
                changedSince = there && !DriveItem::holdsVersionOf(*there, current);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!changedBefore && !changedSince) {
            co_await moveOver(contents, temporary, current.path, failure, cancel);
            const CatalogItem written = co_await learnWritten(current.path, cancel, true);
            co_return WriteOutcome{WriteOutcome::Kind::written, written};
        }
        const QString copyPath = conflictCopyPath(current.path);
        qCCritical(lcExtension, "conflict on %s — saving local edit as %s",
                   qUtf8Printable(current.path), qUtf8Printable(nameOf(copyPath)));
        co_await moveOver(contents, temporary, copyPath, failure, cancel);
        co_await learnWritten(copyPath, cancel);
        if (!changedSince) {
            co_return WriteOutcome{WriteOutcome::Kind::conflicted, current};
        }
        // The version another device saved while the bytes were copied, which the caller
        // fetches again.
        const std::optional<CatalogItem> theirs = co_await learn(current.path, cancel);
        co_return WriteOutcome{WriteOutcome::Kind::conflicted, theirs.value_or(current)};
    }

    // The row of the file of `row`, written again, when it holds the contents already though
    // its version is not the base version: an earlier write of them landed and its reply was
    // lost. None otherwise.
    QCoro::Task<std::optional<CatalogItem>> landed(QString contents, CatalogItem row,
                                                   QByteArray baseVersion,
                                                   CancellationToken cancel) const {
        const std::optional<CatalogItem> found = co_await learnItem(row, cancel);
        if (!found || found->id != row.id || DriveItem::contentVersion(*found) == baseVersion ||
            !LandedContent::holds(contents, found->size, found->modified, found->hash)) {
            co_return std::nullopt;
        }
        qCInfo(lcExtension, "%s holds the edit already", qUtf8Printable(found->path));
        co_return co_await learnWritten(found->path, cancel, true);
    }
};

FileProviderExtension::Writer FileProviderExtension::writer() const {
    if (!catalog_) {
        throw FileProviderError(Code::providerNotFound);
    }
    if (!client_) {
        throw FileProviderError(Code::notAuthenticated);
    }
    return Writer{domain_.identifier, *client_, catalog_, leftovers_};
}

QCoro::Task<FileProviderReplicatedExtension::WriteResult> FileProviderExtension::createItem(
    FileProviderItemPointer itemTemplate, std::optional<QString> contents,
    FileProviderCreateItemOptions options, std::shared_ptr<Progress> progress,
    CancellationToken cancel) {
    try {
        const Writer writer = this->writer();
        const QString folder = writer.directoryPath(itemTemplate->parentItemIdentifier());
        const QString name = itemTemplate->filename();
        QString path = Catalog::join(folder, name);
        if (itemTemplate->isFolder()) {
            co_await writer.checkTarget(path, true, false, cancel);
            co_await writer.client.makeDirectory(path, cancel);
        } else {
            if (!contents) {
                throw FileProviderError(Code::noSuchItem);
            }
            std::optional<RcloneEntry> there;
            if (options.testFlag(FileProviderCreateItemOption::mayAlreadyExist)) {
                there = co_await writer.client.statFile(path, cancel);
            }
            if (there &&
                LandedContent::holds(*contents, there->size, there->modTime, there->hash)) {
                qCInfo(lcExtension, "%s is on the drive already", qUtf8Printable(path));
            } else {
                // A name taken on the drive since the folder was listed is left to what is
                // there.
                path = co_await writer.putNew(*contents, folder, name, progress, cancel);
            }
        }
        // A file's content is the local one it was made from.
        const CatalogItem row = co_await writer.learnWritten(path, cancel, contents.has_value());
        Writer::removeLeftovers(writer.client, writer.leftovers);
        co_return WriteResult{
            std::make_shared<DriveItem>(row, itemTemplate->parentItemIdentifier()), {}, false};
    } catch (...) {
        throw failureOf("createItem", std::current_exception());
    }
}

QCoro::Task<FileProviderReplicatedExtension::WriteResult> FileProviderExtension::modifyItem(
    FileProviderItemPointer item, FileProviderItemVersion baseVersion,
    FileProviderItemFields changedFields, std::optional<QString> contents,
    FileProviderModifyItemOptions options, std::shared_ptr<Progress> progress,
    CancellationToken cancel) {
    try {
        const Writer writer = this->writer();
        const std::optional<CatalogItem> found = writer.catalog->item(item->itemIdentifier());
        const bool moving =
            item->parentItemIdentifier() == FileProviderItemIdentifier::trashContainer ||
            changedFields.testFlag(FileProviderItemField::filename) ||
            changedFields.testFlag(FileProviderItemField::parentItemIdentifier);
        // A change is meant for the item where its caller saw it: the name its base version
        // gives, or for contents alone, the place the request names. A row that stands elsewhere
        // now was given to another file: the caller's item is gone from the drive.
        if (!found || !DriveItem::namesRow(baseVersion, found->name) ||
            (!moving &&
             found->path != Catalog::join(writer.directoryPath(item->parentItemIdentifier()),
                                          item->filename()))) {
            throw FileProviderError(Code::noSuchItem);
        }
        CatalogItem row = *found;
        if (item->parentItemIdentifier() == FileProviderItemIdentifier::trashContainer) {
            co_return co_await writer.trash(row, cancel);
        }
        if (!TrashPaths::restored(row.path).isEmpty()) {
            co_return co_await writer.restore(row, cancel);
        }
        if (moving) {
            row = co_await writer.rename(
                row, item, changedFields,
                options.testFlag(FileProviderModifyItemOption::replacesExistingItem), cancel);
        }
        bool fetchAgain = false;
        std::optional<CatalogItem> landed;
        if (changedFields.testFlag(FileProviderItemField::contents) && contents &&
            options.testFlag(FileProviderModifyItemOption::mayAlreadyExist)) {
            landed = co_await writer.landed(*contents, row, baseVersion.contentVersion, cancel);
        }
        if (landed) {
            row = *landed;
        } else if (changedFields.testFlag(FileProviderItemField::contents) && contents) {
            const Writer::WriteOutcome outcome = co_await writer.writeContents(
                *contents, row, baseVersion.contentVersion, progress, cancel);
            row = outcome.row;
            fetchAgain = outcome.kind == Writer::WriteOutcome::Kind::conflicted;
        }
        const std::optional<QDateTime> time = item->contentModificationDate();
        if (changedFields.testFlag(FileProviderItemField::contentModificationDate) && time &&
            !row.isDirectory && !fetchAgain) {
            row = co_await writer.setTime(row, *time, temporaryDirectory(domain_), cancel);
        }
        Writer::removeLeftovers(writer.client, writer.leftovers);
        co_return WriteResult{writer.itemFor(row), {}, fetchAgain};
    } catch (...) {
        throw failureOf("modifyItem", std::current_exception());
    }
}

QCoro::Task<void> FileProviderExtension::deleteItem(QString identifier,
                                                    FileProviderItemVersion baseVersion,
                                                    FileProviderDeleteItemOptions options,
                                                    CancellationToken cancel) {
    try {
        const Writer writer = this->writer();
        const std::optional<CatalogItem> row = writer.catalog->item(identifier);
        // Gone, or given to another file since the caller saw it: nothing of its to delete.
        if (!row || !DriveItem::namesRow(baseVersion, row->name)) {
            co_return;
        }
        if (!row->isDirectory) {
            try {
                co_await writer.client.deleteFile(row->path, cancel);
            } catch (const RcloneError& error) {
                if (error.kind() != RcloneError::Case::notFound) {
                    throw;
                }
            }
            writer.catalog->markDeleted(writer.domain, row->path);
            co_return;
        }
        if (options.testFlag(FileProviderDeleteItemOption::recursive)) {
            co_await writer.client.purge(row->path, cancel);
        } else {
            // Only what holds nothing goes: the catalog may not know all the folder holds.
            std::optional<QList<RcloneEntry>> entries;
            try {
                entries = co_await writer.client.list(row->path, cancel);
            } catch (const RcloneError& error) {
                if (error.kind() != RcloneError::Case::notFound) {
                    throw;
                }
            }
            if (entries && !entries->isEmpty()) {
                throw FileProviderError(Code::directoryNotEmpty);
            }
            if (entries) {
                co_await writer.client.removeDirectory(row->path, cancel);
            }
        }
        writer.catalog->markDeletedTree(writer.domain, row->path);
    } catch (...) {
        throw failureOf("deleteItem", std::current_exception());
    }
}

}  // namespace zephrilon
