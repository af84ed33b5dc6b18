#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>

#include "Platform/FileProvider/FileProviderDomain.h"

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

// Registers the app's domains and reaches the host that serves each one. Every call works
// from the registry in ~/.local/share/zephrilon-fileprovider/ and the hosts' control sockets,
// so any process of the user may use it.
class FileProviderManager {
public:
    // Registers the domain (or updates its display name) and starts its host; returns once the
    // domain's folder answers. Throws FileProviderManagerError with the host's reason.
    static QCoro::Task<void> add(FileProviderDomain domain);
    // Stops the domain's host, unmounts its folder and forgets the domain and its files.
    static QCoro::Task<void> remove(FileProviderDomain domain);
    static QCoro::Task<void> removeAllDomains();
    // The registered domains, in registration order.
    static QCoro::Task<QList<FileProviderDomain>> domains();

    // The manager of a registered domain; none for a domain the registry does not hold.
    static std::optional<FileProviderManager> manager(const FileProviderDomain& domain);

    // How a disconnection is meant: a temporary one ends with reconnect().
    enum class DisconnectionOption : int { none = 0, temporary = 1 };

    const FileProviderDomain& domain() const { return domain_; }

    // Asks the domain's host to enumerate the changes of a container (the working set: the
    // whole domain) and apply them to the domain's folder; completes once they are applied.
    // Throws FileProviderManagerError when the enumeration or the host fails.
    QCoro::Task<void> signalEnumerator(QString containerIdentifier) const;
    // While disconnected the host never calls the service; `reason` goes to its log.
    QCoro::Task<void> disconnect(QString reason, DisconnectionOption options) const;
    QCoro::Task<void> reconnect() const;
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
