#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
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

// What a host asks of the extension that serves one domain. The host makes one instance per
// domain and calls it on one thread; asynchronous requests are coroutines that complete
// exactly once, with their result or by throwing FileProviderError. Every request takes the
// progress the host follows and a token that cancels it.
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

    virtual ~FileProviderReplicatedExtension() = default;

    virtual void invalidate() = 0;

    // Answers at once; throws FileProviderError.
    virtual FileProviderItemPointer item(const QString& identifier) = 0;
    // The whole content of a file.
    virtual QCoro::Task<FetchedContents> fetchContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        std::shared_ptr<Progress> progress, CancellationToken cancel) = 0;
    // At least `minimalRange`, widened to multiples of `alignment`.
    virtual QCoro::Task<PartialContents> fetchPartialContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        FileProviderRange minimalRange, qint64 alignment, std::shared_ptr<Progress> progress,
        CancellationToken cancel) = 0;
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
};

}  // namespace zephrilon
