#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/Async.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderDomain.h"
#include "Platform/FileProvider/FileProviderEnumerator.h"
#include "Platform/FileProvider/FileProviderItem.h"

namespace zephrilon {

// A byte range of a file: the offset of its first byte and its length.
struct FileProviderRange {
    qint64 location = 0;
    qint64 length = 0;

    bool operator==(const FileProviderRange&) const = default;
};

// How a creation is meant.
enum class FileProviderCreateItemOption : int {
    // An earlier attempt at the same file may have made it before its outcome was lost (its
    // reply never came): a file already at its place that holds the contents (the same size,
    // and the same hash where the drive gives one, else a time no older than the contents')
    // counts as this one, not as another that takes its name.
    mayAlreadyExist = 1,
};
Q_DECLARE_FLAGS(FileProviderCreateItemOptions, FileProviderCreateItemOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileProviderCreateItemOptions)

// How a modification is meant.
enum class FileProviderModifyItemOption : int {
    // The caller puts the item where another stands on purpose and replaces it (a file replaces
    // a file, a folder only an empty folder). Without it, a taken place fails with
    // filenameCollision.
    replacesExistingItem = 1,
    // An earlier attempt at the same contents may have written them before its outcome was
    // lost: the item holding them already (as for FileProviderCreateItemOption) counts as
    // written, though its version is no longer the base version.
    mayAlreadyExist = 2,
};
Q_DECLARE_FLAGS(FileProviderModifyItemOptions, FileProviderModifyItemOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileProviderModifyItemOptions)

enum class FileProviderDeleteItemOption : int {
    // A folder goes with everything in it; without it, only an empty folder goes
    // (directoryNotEmpty otherwise).
    recursive = 1,
};
Q_DECLARE_FLAGS(FileProviderDeleteItemOptions, FileProviderDeleteItemOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileProviderDeleteItemOptions)

// What a host asks of the extension that serves one domain. The host makes one instance per
// domain and calls it on one thread; asynchronous requests are coroutines that complete
// exactly once, with their result or by throwing FileProviderError. Every request takes a
// token that cancels it, and the reads the progress the host follows.
class FileProviderReplicatedExtension {
public:
    struct FetchedContents {
        QString path;  // a file in the domain's temporary directory, now the caller's
        FileProviderItemPointer item;
    };
    struct PartialContents {
        QString path;  // holds the bytes of `range` at their offsets
        FileProviderItemPointer item;
        FileProviderRange range;
    };
    // The outcome of a create or a modification: the item as it now is, the fields the
    // extension has yet to apply, and whether the caller should fetch the item's content again
    // (its own content was not taken: it went to a copy of another name).
    struct WriteResult {
        FileProviderItemPointer item;
        FileProviderItemFields pendingFields;
        bool shouldFetchContent = false;
    };

    virtual ~FileProviderReplicatedExtension() = default;

    virtual void invalidate() = 0;

    // Answers at once, from what the extension knows; throws FileProviderError.
    virtual FileProviderItemPointer item(const QString& identifier) = 0;
    // The item as its service has it now: the extension asks, and knows it from then on.
    // Throws FileProviderError: noSuchItem when the item is no longer where it was known.
    virtual QCoro::Task<FileProviderItemPointer> currentItem(QString identifier,
                                                             CancellationToken cancel) = 0;
    // The whole content of a file.
    virtual QCoro::Task<FetchedContents> fetchContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        std::shared_ptr<Progress> progress, CancellationToken cancel) = 0;
    // At least `minimalRange`, widened to multiples of `alignment`, of the content `version`
    // names (when given): bytes of another version are never handed out. When the item has a
    // newer version the fetch fails with versionNoLongerAvailable, and item() gives it.
    virtual QCoro::Task<PartialContents> fetchPartialContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        FileProviderRange minimalRange, qint64 alignment, std::shared_ptr<Progress> progress,
        CancellationToken cancel) = 0;
    // Takes the bytes of a streamed fetch as they arrive: the first of them at `offset`, the
    // pieces in order.
    using ContentSink = std::function<void(qint64 offset, QByteArrayView bytes)>;
    // What fetchPartialContents fetches, handed to `sink` as it arrives instead of in a file
    // once all of it came; gives the range that came, less than asked for where the content
    // ends first. Bytes of another version than `version` never reach the sink: such a fetch
    // fails with versionNoLongerAvailable before its first byte. A fetch cut short fails once
    // the bytes that came have reached the sink. The sink may throw to end the fetch.
    virtual QCoro::Task<FileProviderRange> streamPartialContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        FileProviderRange minimalRange, qint64 alignment, ContentSink sink,
        CancellationToken cancel) = 0;
    // The host holds the item's whole content on this computer (`materialized`), or no longer
    // holds it: a fetch completed it, or the host let it go (evicted, trimmed to the cache's
    // size, or a new version came). An extension that keeps no record of it ignores it.
    virtual void materializationChanged(const QString& identifier, bool materialized) {
        Q_UNUSED(identifier);
        Q_UNUSED(materialized);
    }
    // An enumerator of a container; throws FileProviderError.
    virtual std::unique_ptr<FileProviderEnumerator> enumerator(
        const QString& containerIdentifier) = 0;
    // An enumerator of a container that answers from what the extension keeps on this
    // computer, never asking its service: what the host lists while its domain is
    // disconnected. Throws FileProviderError; an extension that keeps nothing refuses with
    // serverUnreachable.
    virtual std::unique_ptr<FileProviderEnumerator> storedEnumerator(const QString&) {
        throw FileProviderError(FileProviderError::Code::serverUnreachable);
    }
    virtual std::unique_ptr<FileProviderSearchEnumerator> searchEnumerator(
        const QString& query) = 0;

    // Makes the item `itemTemplate` describes (its parent, name and content type): a folder,
    // or a file with the bytes of the local file `contents`. `progress` counts the bytes sent.
    virtual QCoro::Task<WriteResult> createItem(FileProviderItemPointer itemTemplate,
                                                std::optional<QString> contents,
                                                FileProviderCreateItemOptions options,
                                                std::shared_ptr<Progress> progress,
                                                CancellationToken cancel) = 0;
    // Applies `changedFields` of `item` to the item of its identifier: a new name or parent,
    // the trash container as parent (trashing), the bytes of the local file `contents`,
    // written over the version `baseVersion` names, or a modification time. `progress` counts
    // the bytes sent. The item given back shows what took: a drive that keeps no times shows
    // its own.
    virtual QCoro::Task<WriteResult> modifyItem(FileProviderItemPointer item,
                                                FileProviderItemVersion baseVersion,
                                                FileProviderItemFields changedFields,
                                                std::optional<QString> contents,
                                                FileProviderModifyItemOptions options,
                                                std::shared_ptr<Progress> progress,
                                                CancellationToken cancel) = 0;
    // Deletes the item for good.
    virtual QCoro::Task<void> deleteItem(QString identifier, FileProviderItemVersion baseVersion,
                                         FileProviderDeleteItemOptions options,
                                         CancellationToken cancel) = 0;
};

}  // namespace zephrilon
