#pragma once

#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "FileProvider/Host/ContentCache.h"
#include "FileProvider/Host/InodeTable.h"
#include "FileProvider/Host/LoopEvent.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderReplicatedExtension.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

struct HostOptions {
    FileProviderDomain domain;
    QString mountPoint;
    QString cacheFolder;
    // How long a folder's children are taken as they are before the folder is asked again.
    std::chrono::seconds folderCacheTime{60};
};

// Serves one domain's file system from its extension: the inode table, the folders' children,
// the content cache and the drive's storage figures. Every call runs on the host's event-loop
// thread, the thread the extension was made on; the file-system threads reach it only through
// queued calls. Failures are thrown: FileSystemError, the extension's FileProviderError, or
// OperationCancelled when the request's token was cancelled.
class DomainHost {
public:
    using Inode = InodeTable::Inode;

    struct Entry {
        Inode inode = 0;
        struct stat attributes {};
    };
    struct DirectoryEntry {
        QByteArray name;
        Inode inode = 0;
        struct stat attributes {};
    };
    struct Listing {
        Inode parent = 0;
        QList<DirectoryEntry> entries;  // by name
        bool keepCache = false;         // the kernel's copy of the listing is still right
    };
    struct OpenedFile {
        quint64 handle = 0;
        bool keepCache = false;  // the kernel's cached pages are of this content version
        bool directIo = false;   // the size is unknown: reads must not stop at it
    };

    DomainHost(HostOptions options, std::unique_ptr<FileProviderReplicatedExtension> extension,
               InodeTable::PathOf pathOf, std::optional<RcloneClient> client);
    ~DomainHost();

    const HostOptions& options() const { return options_; }
    // How long the kernel may keep names and attributes: the folder-cache time.
    double kernelCacheSeconds() const;

    QCoro::Task<Entry> lookup(Inode parent, QString name, CancellationToken cancel);
    QCoro::Task<struct stat> attributes(Inode inode, CancellationToken cancel);
    QCoro::Task<Listing> list(Inode folder, CancellationToken cancel);
    QCoro::Task<OpenedFile> open(Inode inode, int flags, CancellationToken cancel);
    QCoro::Task<CachedSpan> read(quint64 handle, qint64 offset, qint64 length,
                                 CancellationToken cancel);
    void release(quint64 handle);
    QCoro::Task<struct statvfs> statistics(CancellationToken cancel);

    // Where an item shows below the mount point: by its node when the mount shows it, else by
    // its drive path. Throws FileProviderError.
    QString visiblePath(const QString& identifier);

    // Stops the extension's work; called once no request runs any more.
    void invalidate();

private:
    struct FolderLoad {
        LoopEvent done;
        std::exception_ptr error;
        CancellationToken cancel;
        int waiters = 0;
    };
    struct OpenFile {
        Inode inode = 0;
        std::shared_ptr<ContentEntry> content;
        ReadPattern pattern;
    };
    struct Changes {
        QList<FileProviderItemPointer> updated;
        QList<QString> deleted;
        FileProviderSyncAnchor anchor;
    };

    InodeTable::Node& existing(Inode inode);
    // Makes the folder's children current: listed once, then brought up to date by a change
    // enumeration once they are older than the folder-cache time. Callers for one folder share
    // one load.
    QCoro::Task<void> ensureListed(Inode folder, CancellationToken cancel);
    QCoro::Task<void> load(Inode folder, std::shared_ptr<FolderLoad> load);
    QCoro::Task<QList<FileProviderItemPointer>> enumerateItems(QString container,
                                                               CancellationToken cancel);
    QCoro::Task<Changes> enumerateChanges(QString container, FileProviderSyncAnchor anchor,
                                          CancellationToken cancel);
    QCoro::Task<FileProviderSyncAnchor> currentAnchor(QString container);
    // A fetch found the content shorter than the item's size: show the size it has, and ask
    // for the item's folder again so the item's new size and version come in.
    void contentEnded(const QString& identifier, qint64 size);
    QCoro::Task<void> refresh(Inode folder);

    HostOptions options_;
    std::unique_ptr<FileProviderReplicatedExtension> extension_;
    std::optional<RcloneClient> client_;
    InodeTable table_;
    ContentCache cache_;
    QHash<Inode, std::shared_ptr<FolderLoad>> loads_;
    std::optional<FileProviderSyncAnchor> anchor_;
    QHash<quint64, OpenFile> openFiles_;
    quint64 nextHandle_ = 1;
    QHash<Inode, QByteArray> openedVersions_;  // the content version each file was last opened at
    QHash<Inode, quint64> listedChanges_;      // the listing each folder was last opened with
    std::optional<RcloneClient::Usage> usage_;
    InodeTable::Clock::time_point usageAt_;
};

}  // namespace zephrilon
