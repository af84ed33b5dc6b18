#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderItem.h"

namespace zephrilon {

// Page tokens and sync anchors are opaque bytes that an enumerator makes and gets back.
using FileProviderPage = QByteArray;
using FileProviderSyncAnchor = QByteArray;

namespace FileProviderInitialPage {
// What a caller passes to ask for the first page of a container.
inline const FileProviderPage sortedByName =
    QByteArrayLiteral("NSFileProviderInitialPageSortedByName");
}  // namespace FileProviderInitialPage

// Receives one item enumeration: any number of batches, then exactly one of the two finishes.
// May be called from the thread the enumeration runs on.
class FileProviderEnumerationObserver {
public:
    virtual ~FileProviderEnumerationObserver() = default;
    virtual void didEnumerate(const QList<FileProviderItemPointer>& items) = 0;
    // No next page: the container has no more items.
    virtual void finishEnumerating(const std::optional<FileProviderPage>& nextPage) = 0;
    virtual void finishEnumeratingWithError(const FileProviderError& error) = 0;
    // How many items the caller takes in one page.
    virtual int suggestedPageSize() const { return 500; }
};

// Receives one change enumeration: batches of updated items and of deleted identifiers, then
// exactly one of the two finishes.
class FileProviderChangeObserver {
public:
    virtual ~FileProviderChangeObserver() = default;
    virtual void didUpdate(const QList<FileProviderItemPointer>& items) = 0;
    virtual void didDeleteItems(const QList<QString>& identifiers) = 0;
    virtual void finishEnumeratingChanges(const FileProviderSyncAnchor& anchor,
                                          bool moreComing) = 0;
    virtual void finishEnumeratingWithError(const FileProviderError& error) = 0;
};

// Answers what a container holds and what changed in it. Made by the extension per request;
// the caller keeps it while it enumerates and invalidates it when done.
class FileProviderEnumerator {
public:
    virtual ~FileProviderEnumerator() = default;
    virtual void enumerateItems(std::shared_ptr<FileProviderEnumerationObserver> observer,
                                const FileProviderPage& page) = 0;
    virtual void enumerateChanges(std::shared_ptr<FileProviderChangeObserver> observer,
                                  const FileProviderSyncAnchor& anchor) = 0;
    virtual void currentSyncAnchor(std::function<void(const FileProviderSyncAnchor&)> done) = 0;
    virtual void invalidate() = 0;
};

// One match of a search; the item it names can be looked up by its identifier.
struct FileProviderSearchResult {
    QString itemIdentifier;
    QString filename;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> contentModificationDate;
    std::optional<QDateTime> lastUsedDate;
    std::optional<qint64> documentSize;
    QString contentType;
};

class FileProviderSearchObserver {
public:
    virtual ~FileProviderSearchObserver() = default;
    virtual void didEnumerate(const QList<FileProviderSearchResult>& results) = 0;
    virtual void finishEnumerating(const std::optional<FileProviderPage>& nextPage) = 0;
    virtual void finishEnumeratingWithError(const FileProviderError& error) = 0;
    virtual int maximumNumberOfResultsPerPage() const { return 100; }
};

class FileProviderSearchEnumerator {
public:
    virtual ~FileProviderSearchEnumerator() = default;
    virtual void enumerateSearchResults(std::shared_ptr<FileProviderSearchObserver> observer,
                                        const FileProviderPage& page) = 0;
    virtual void invalidate() = 0;
};

}  // namespace zephrilon
