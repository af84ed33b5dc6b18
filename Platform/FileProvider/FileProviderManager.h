#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Platform/FileProvider/FileProviderDomain.h"
#include "Platform/FileProvider/FileProviderEnumerator.h"

namespace zephrilon {

// A failed domain operation of the manager, with the error's domain, code and the sentence to
// show: "NSFileProviderErrorDomain" with a FileProviderError code, or "NSCocoaErrorDomain" with
// fileExists when a folder that is not the domain's own stands where its folder must go. The
// domain names are those the app's diagnostics have always carried.
class FileProviderManagerError : public std::runtime_error {
public:
    static inline const QString fileProviderErrorDomain =
        QStringLiteral("NSFileProviderErrorDomain");
    static inline const QString fileErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    // A file or folder is in the way (the code the app checks to offer clearing it).
    static constexpr int fileExists = 516;

    FileProviderManagerError(QString domain, int code, QString description);

    const QString& domain() const { return domain_; }
    int code() const { return code_; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    QString domain_;
    int code_;
};

class Progress;

// Registers the app's domains and reaches the host that serves each one. Every call works
// from the registry in ~/.local/share/zephrilon-fileprovider/ and the hosts' control sockets,
// so any process of the user may use it. A host's failure comes back as a
// FileProviderManagerError of the File Provider error domain with the host's code; a domain
// the registry does not hold is providerNotFound, a host that does not answer
// serverUnreachable.
class FileProviderManager {
public:
    // Registers the domain and starts its host; returns once the domain's folder answers. A
    // registered domain given another display name is moved: its host is stopped, its old
    // folder goes, and it mounts at the new name's folder with its working folder kept. Throws
    // FileProviderManagerError with the host's reason; a new or moved domain that does not
    // mount is not left registered (its working folder stays).
    static QCoro::Task<void> add(FileProviderDomain domain);
    // Stops the domain's host, unmounts its folder and forgets the registration. The domain's
    // working folder (staged changes, their journal, recovered content, cache) stays: the next
    // add of the same identifier sends what is pending. deleteFiles() takes it.
    static QCoro::Task<void> remove(FileProviderDomain domain);
    // What a domain holds that its drive may not have: staged changes not sent yet, and content
    // set aside as recovered.
    struct PendingContent {
        int unsentChanges = 0;
        bool recoveredContent = false;
        bool isEmpty() const { return unsentChanges == 0 && !recoveredContent; }
    };
    static PendingContent pendingContent(const QString& identifier);
    // Deletes the working folder of a domain whose host no longer runs. With `keepAsideIn`, its
    // unsent changes (each at its path on the drive, below "Unsent changes") and its recovered
    // content ("Recovered content") are moved there first; when they cannot be, nothing is
    // deleted and FileProviderManagerError is thrown.
    static void deleteFiles(const QString& identifier, const std::optional<QString>& keepAsideIn);
    static QCoro::Task<void> removeAllDomains();
    // Starts the host of a registered domain again when neither it nor its supervisor runs
    // and the host left its mount dead (both killed: nothing else would bring the mount back),
    // and waits for its mount; logged. False, doing nothing, for a domain not registered or
    // without such a mount, a host never defined, a host or supervisor that runs, and a host
    // that ended by itself with its reason recorded. Throws
    // FileProviderManagerError.
    static QCoro::Task<bool> restartIfStopped(FileProviderDomain domain);
    // The registered domains, in registration order.
    static QCoro::Task<QList<FileProviderDomain>> domains();

    // The manager of a registered domain; none for a domain the registry does not hold.
    static std::optional<FileProviderManager> manager(const FileProviderDomain& domain);

    // The domain's items whose name contains the query, as its host's extension finds them in
    // the catalog: one page of at most `limit` results, in the catalog's order. No file manager
    // asks a mounted drive to search, so the app (and a test) asks through here.
    static QCoro::Task<QList<FileProviderSearchResult>> search(FileProviderDomain domain,
                                                               QString query, int limit);

    // How a disconnection is meant: a temporary one ends with reconnect().
    enum class DisconnectionOption : int { none = 0, temporary = 1 };

    const FileProviderDomain& domain() const { return domain_; }

    // Asks the domain's host to enumerate the changes of a container (the working set: the
    // whole domain) and apply them to the domain's folder; completes once they are applied.
    // Throws FileProviderManagerError when the enumeration or the host fails.
    QCoro::Task<void> signalEnumerator(QString containerIdentifier) const;
    // While disconnected the host never calls the service; `reason` goes to its log.
    QCoro::Task<void> disconnect(QString reason, DisconnectionOption options) const;
    // Ends a disconnection: the host retries what it could not send, then enumerates the
    // working set's changes once.
    QCoro::Task<void> reconnect() const;
    // Drops the item's downloaded content and the kernel's pages of it; the next read fetches
    // again. Fails, dropping nothing, for an item with changes not sent yet (unsyncedEdits) or
    // open for writing (nonEvictable); noSuchItem for an identifier the domain does not know.
    QCoro::Task<void> evictItem(QString identifier) const;
    // The domain's transfers of one kind (ProgressFileOperationKind: "downloading" or
    // "uploading"): bytes completed and in all, and how many files, of the transfers in flight;
    // zeros and finished while there are none. The same object for every call of a domain and
    // kind. The manager keeps it current from its host's reports, through the event loop of the
    // thread that first asked (the application's main thread); reading it never waits. Null for
    // another kind.
    std::shared_ptr<const Progress> globalProgress(const QString& kind) const;
    // Where the item shows in the file system; the root container is the domain's mount folder.
    QCoro::Task<QString> userVisibleURL(QString itemIdentifier) const;
    // The domain's own temporary folder (created 0700 when missing). Throws
    // FileProviderManagerError when it cannot be made.
    QString temporaryDirectory() const;

private:
    explicit FileProviderManager(FileProviderDomain domain) : domain_(std::move(domain)) {}

    FileProviderDomain domain_;
};

}  // namespace zephrilon
