#pragma once

#include <qcoro/qcorotask.h>
#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "FileProvider/Host/LoopEvent.h"
#include "FileProvider/Host/TransferActivity.h"
#include "Platform/FileProvider/FileProviderReplicatedExtension.h"
#include "Shared/Catalog/CatalogFile.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

// The domain's extension as its host serves it, standing where the system keeps an extension
// instance:
// - the current instance, made again when "runtime.json" names another service endpoint or
//   remote for the drive, as the system would recreate it, and when the catalog file it opened
//   was set aside (found damaged), so that it opens the new one; a request runs to its end on
//   the instance it started on;
// - the connection: while the domain is disconnected nothing reaches the service: fetches fail
//   at once with ENETDOWN (the log gives the reason), enumerators answer from what the
//   extension keeps. The state, with its reason, is kept in the domain's folder, so a host
//   started again stays disconnected;
// - the drive's reachability: a call to the drive that lasts, or fails as if the drive could
//   not be reached, has the drive probed (a look at one name, which must answer within
//   seconds). When the service answers but the drive behind it does not, the domain is
//   disconnected on its own, the calls under way end with ENETDOWN, and the drive is probed
//   every few seconds until it answers, when it is connected again;
// - the transfers in flight, for the manager's global progress.
// Loop thread only.
class ServedExtension final : public FileProviderReplicatedExtension {
public:
    using Make =
        std::function<std::unique_ptr<FileProviderReplicatedExtension>(const FileProviderDomain&)>;

    // Makes the first instance. `stateFolder` is the domain's folder.
    ServedExtension(FileProviderDomain domain, QString stateFolder, Make make);
    ~ServedExtension() override;

    // Watches the container for a new "runtime.json" and a new catalog.
    void followConfiguration();
    // Reads "runtime.json" now and makes a new instance when the drive's endpoint or remote
    // changed, or the catalog's file is another; true when it did.
    bool checkConfiguration();
    // Called after a new instance was made over a new catalog file.
    void setCatalogReplaced(std::function<void()> replaced) {
        catalogReplaced_ = std::move(replaced);
    }

    bool isConnected() const { return !reason_.has_value(); }
    // Disconnected on its own: the drive could not be reached.
    bool isUnreachable() const { return unreachable_; }
    // Called when the drive answers again after it could not be reached, once it is connected.
    void setReachedAgain(std::function<void()> reachedAgain) {
        reachedAgain_ = std::move(reachedAgain);
    }
    // Why the domain is disconnected; empty while it is connected.
    QString disconnectionReason() const { return reason_.value_or(QString()); }
    // Throws AtomicFileError when the state cannot be kept.
    void disconnect(const QString& reason, bool temporary);
    void reconnect();
    // Throws FileSystemError(ENETDOWN), logging the reason, while disconnected.
    void requireConnection(const char* what) const;

    // One call that reaches the drive, while it runs (for the host's own waits on the drive,
    // such as enumerations): its token is cancelled with the caller's, and when the drive is
    // found unreachable; a call that lasts has the drive probed.
    class Call {
    public:
        Call(const CancellationToken& cancel, CancellationToken cut);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        const CancellationToken& token() const { return token_; }
        // Cancelled once the call has ended.
        const CancellationToken& ended() const { return ended_; }
        // The drive was found unreachable while the call ran.
        bool wasCut() const { return cut_.isCancelled(); }

    private:
        CancellationToken token_;
        CancellationToken cut_;
        CancellationToken ended_;
        QObject links_;  // the links from the other tokens end with the call
    };
    std::unique_ptr<Call> beginCall(const CancellationToken& cancel);
    // While the drive could not be reached: probes it now, and connects again when it answers.
    // True when it is no longer unreachable (also when it was not).
    QCoro::Task<bool> probeNow();
    // Whether the failure `error` a call ended with is the drive's being unreachable, which the
    // caller reports as ENETDOWN: the drive was found unreachable while the call ran. A failure
    // that may be the drive's (serverUnreachable) has the drive probed first.
    QCoro::Task<bool> foundUnreachable(const Call& call, std::exception_ptr error);

    // The drive's storage figures from the service. Throws ENETDOWN while disconnected, and
    // FileProviderError notAuthenticated when "runtime.json" names no such drive.
    QCoro::Task<RcloneClient::Usage> usage(CancellationToken cancel);

    TransferActivity& transfers() { return transfers_; }

    void invalidate() override;
    FileProviderItemPointer item(const QString& identifier) override;
    // Throws ENETDOWN while disconnected.
    QCoro::Task<FileProviderItemPointer> currentItem(QString identifier,
                                                     CancellationToken cancel) override;
    QCoro::Task<FetchedContents> fetchContents(QString identifier,
                                               std::optional<FileProviderItemVersion> version,
                                               std::shared_ptr<Progress> progress,
                                               CancellationToken cancel) override;
    QCoro::Task<PartialContents> fetchPartialContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        FileProviderRange minimalRange, qint64 alignment, std::shared_ptr<Progress> progress,
        CancellationToken cancel) override;
    // Counts each piece as it reaches the sink.
    QCoro::Task<FileProviderRange> streamPartialContents(
        QString identifier, std::optional<FileProviderItemVersion> version,
        FileProviderRange minimalRange, qint64 alignment, ContentSink sink,
        CancellationToken cancel) override;
    // A record on this computer only: also while disconnected.
    void materializationChanged(const QString& identifier, bool materialized) override;
    // While disconnected, the stored enumerator.
    std::unique_ptr<FileProviderEnumerator> enumerator(const QString& containerIdentifier) override;
    std::unique_ptr<FileProviderEnumerator> storedEnumerator(
        const QString& containerIdentifier) override;
    std::unique_ptr<FileProviderSearchEnumerator> searchEnumerator(const QString& query) override;
    // Writes throw ENETDOWN while disconnected; content sent counts as an upload.
    QCoro::Task<WriteResult> createItem(FileProviderItemPointer itemTemplate,
                                        std::optional<QString> contents,
                                        FileProviderCreateItemOptions options,
                                        std::shared_ptr<Progress> progress,
                                        CancellationToken cancel) override;
    QCoro::Task<WriteResult> modifyItem(FileProviderItemPointer item,
                                        FileProviderItemVersion baseVersion,
                                        FileProviderItemFields changedFields,
                                        std::optional<QString> contents,
                                        FileProviderModifyItemOptions options,
                                        std::shared_ptr<Progress> progress,
                                        CancellationToken cancel) override;
    QCoro::Task<void> deleteItem(QString identifier, FileProviderItemVersion baseVersion,
                                 FileProviderDeleteItemOptions options,
                                 CancellationToken cancel) override;

private:
    enum class Reach { reachable, unreachable, serviceDown };
    struct Probe {
        LoopEvent done;
        bool reachable = true;
    };

    // Probes the drive while the call that `ended` belongs to runs.
    QCoro::Task<void> watch(CancellationToken ended);
    // Whether the drive answers: the probe under way, or a new one. A drive found unreachable
    // is disconnected.
    QCoro::Task<bool> reachable();
    QCoro::Task<void> runProbe(std::shared_ptr<Probe> probe);
    QCoro::Task<Reach> probeDrive();
    void becameUnreachable();
    QCoro::Task<void> probeUntilReached();

    // What of "runtime.json" an instance depends on: the endpoint and the drive's remote.
    struct Configuration {
        std::optional<RcloneClient> client;
        QString key;
    };
    Configuration readConfiguration() const;
    void makeInstance();
    // The item's size, when the catalog knows it: the total of a transfer. The size item()
    // last gave serves, so a fetch of an item opened before reads no catalog for it.
    std::optional<qint64> sizeOf(const QString& identifier);
    QString statePath() const;
    // The upload of a local file's bytes, counted under `key`: its transfer, kept current from
    // `progress` while it runs. None without contents.
    struct Upload;
    std::unique_ptr<Upload> beginUpload(const QString& key, const std::optional<QString>& contents,
                                        const std::shared_ptr<Progress>& progress);

    FileProviderDomain domain_;
    QString stateFolder_;
    Make make_;
    std::shared_ptr<FileProviderReplicatedExtension> current_;
    Configuration configuration_;
    std::optional<CatalogFile::Identity> catalogFile_;  // the catalog the instance opened
    std::function<void()> catalogReplaced_;
    std::optional<QString> reason_;
    bool unreachable_ = false;
    // Cancelled when the drive is found unreachable: the calls under way end.
    CancellationToken cut_;
    std::shared_ptr<Probe> probing_;
    std::function<void()> reachedAgain_;
    // Gone with the instance: coroutines that outlive a wait check it.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    TransferActivity transfers_;
    QHash<QString, std::optional<qint64>> sizes_;  // by identifier, as item() last gave them
    QFileSystemWatcher watcher_;
    QTimer recheck_;
};

}  // namespace zephrilon
