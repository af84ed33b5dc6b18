#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderEnumerator.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

class Catalog;
class ReachableNames;

// Answers what a container of a drive holds (in pages of the catalog) and what changed on the
// drive since an anchor. It lists folders through the rclone service and reconciles the
// listings into the catalog, and answers from the catalog only, less the rows whose names reach
// nothing (ReachableNames).
//
// Without an rc client it lists nothing and answers from the catalog alone: what the drive
// shows while it is disconnected.
//
// Page tokens are the catalog offset of a page's first row and sync anchors the drive's change
// anchor, both as decimal text. Enumerations run as coroutines on the calling thread's event
// loop and finish their observer exactly once. Each keeps what it needs: releasing the
// enumerator cancels the current one, as invalidate() does, and frees nothing it still uses.
class DriveEnumerator final : public FileProviderEnumerator {
public:
    static constexpr int pageSize = 500;
    // How many known folders a change enumeration of the working set lists besides the root.
    static constexpr int refreshLimit = 25;

    // `names`: the drive's, shared by its enumerators.
    DriveEnumerator(QString container, QString domain, std::optional<RcloneClient> client,
                    std::shared_ptr<Catalog> catalog, std::shared_ptr<ReachableNames> names);
    ~DriveEnumerator() override;

    // The working set holds no items. Any other container's first page (offset 0) lists the
    // folder first; a trash folder that cannot be listed counts as empty, and the root never
    // shows the trash folder.
    void enumerateItems(std::shared_ptr<FileProviderEnumerationObserver> observer,
                        const FileProviderPage& page) override;
    // Lists the container's folder (for the working set: the root and the most recently
    // changed known folders), then reports every change of the whole drive after the anchor.
    void enumerateChanges(std::shared_ptr<FileProviderChangeObserver> observer,
                          const FileProviderSyncAnchor& anchor) override;
    // The drive's anchor; 0 when it cannot be read.
    void currentSyncAnchor(std::function<void(const FileProviderSyncAnchor&)> done) override;
    // Cancels the enumeration started last; one it replaced runs on to its end.
    void invalidate() override;

    // A page token or anchor as a number: decimal digits with an optional "+" or "-"; anything
    // else (a token this enumerator did not make, a value out of range) reads as 0.
    static qint64 decodeOffset(const QByteArray& token);

private:
    struct Context;

    static QCoro::Task<void> runItems(std::shared_ptr<const Context> context,
                                      std::shared_ptr<FileProviderEnumerationObserver> observer,
                                      qint64 offset, CancellationToken cancel);
    static QCoro::Task<void> runChanges(std::shared_ptr<const Context> context,
                                        std::shared_ptr<FileProviderChangeObserver> observer,
                                        qint64 since, CancellationToken cancel);
    // A fresh token for a new enumeration; the one it replaces is not cancelled.
    CancellationToken startTask();

    std::shared_ptr<const Context> context_;
    std::optional<CancellationToken> task_;
};

}  // namespace zephrilon
