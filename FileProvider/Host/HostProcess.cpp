/*
 * Runs one host from its command line to its exit status. It checks the options and resolves the
 * domain, makes the domain's private folder and log, prepares the mount point and the working
 * folders, then builds the extension, the DomainHost and the FuseSession and mounts. The control
 * server listens next, the session starts serving and the event loop runs; once the loop returns,
 * the session is stopped. Usage errors return 64 and an unmakeable domain folder returns
 * finishedStatus, both before logging exists. Every later failure goes through `fail`, and every
 * exit after a successful mount first runs `session.stop()` to completion.
 */
#include "FileProvider/Host/HostProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <cstdio>

#include "FileProvider/Host/ControlServer.h"
#include "FileProvider/Host/DomainHost.h"
#include "FileProvider/Host/FuseSession.h"
#include "FileProvider/Host/MountPoint.h"
#include "FileProvider/Host/ServedExtension.h"
#include "FileProvider/Host/Staging.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/LogFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon::HostProcess {

int run(const MakeExtension& makeExtension) {
    QCommandLineParser parser;
    const QCommandLineOption domainOption(QStringLiteral("domain"),
                                          QStringLiteral("The domain to serve."),
                                          QStringLiteral("identifier"));
    const QCommandLineOption folderCacheOption(
        QStringLiteral("folder-cache-seconds"),
        QStringLiteral("How long a folder's children are kept before it is listed again."),
        QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption cacheLimitOption(
        QStringLiteral("cache-limit-bytes"),
        QStringLiteral("How many bytes the cached content of files may take on disk."),
        QStringLiteral("bytes"), QString::number(CacheLimit::defaultLimit));
    parser.addOptions({domainOption, folderCacheOption, cacheLimitOption});
    // `toLongLong` sets these false when a value is not a whole number, and the check below then
    // rejects it.
    bool validCacheTime = false;
    bool validCacheLimit = false;
    const bool parsed = parser.parse(QCoreApplication::arguments());
    // Without the option the default "60" is parsed, so an absent value is always valid.
    const qint64 folderCacheSeconds = parser.value(folderCacheOption).toLongLong(&validCacheTime);
    const qint64 cacheLimit = parser.value(cacheLimitOption).toLongLong(&validCacheLimit);
    // The manager names the domain by its host's name; a domain's identifier is taken too.
    QString identifier = parser.value(domainOption);
    // A value that is not a registered identifier is looked up as a host name. When no host
    // matches, the value stays as given and the second `find` below reports the drive as not
    // registered.
    if (!FileProviderRegistry::find(identifier)) {
        identifier = FileProviderRegistry::identifierOfHost(identifier).value_or(identifier);
    }
    // Rejects a failed parse, a missing domain, a non-numeric value or a negative one. For
    // example, `--cache-limit-bytes -1` prints the usage line and returns 64 before anything on
    // disk is touched.
    if (!parsed || identifier.isEmpty() || !validCacheTime || folderCacheSeconds < 0 ||
        !validCacheLimit || cacheLimit < 0) {
        std::fprintf(stderr,
                     "usage: zephrilon-fileprovider --domain <host name or identifier> "
                     "[--folder-cache-seconds <seconds>] [--cache-limit-bytes <bytes>]\n");
        return 64;  // EX_USAGE
    }

    // Tests shorten how long the service may stay silent, to show what a slow service does.
    if (const int silence = qEnvironmentVariableIntValue("ZEPHRILON_RC_TIMEOUT_MS"); silence > 0) {
        RcloneClient::setTransferTimeout(std::chrono::milliseconds(silence));
    }

    // An empty folder path means the registry has no folder for the identifier. The message goes
    // to standard error because the domain's log does not exist yet.
    const QString folder = FileProviderRegistry::domainFolder(identifier);
    if (folder.isEmpty() || !Paths::ensurePrivateFolder(folder)) {
        std::fprintf(stderr, "zephrilon-fileprovider: the domain's folder cannot be made\n");
        return FileProviderHost::finishedStatus;
    }
    // From the info level up, into a log of the domain's own.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // From here on, messages go to host.log in the domain's folder.
    LogFile::install(QDir(folder).filePath(QStringLiteral("host.log")), false);
    // Cleared before any `fail`, so a recorded failure is always one from this run.
    FileProviderHost::clearFailure(identifier);
    // Logs the reason, records it for the domain and returns finishedStatus. A recording that
    // throws AtomicFileError is only logged, so the status is returned either way.
    const auto fail = [&identifier](const FileProviderHost::Failure& failure) {
        qCWarning(lcHost, "cannot serve the domain: %s", qUtf8Printable(failure.reason));
        try {
            FileProviderHost::recordFailure(identifier, failure);
        } catch (const AtomicFileError& error) {
            qCWarning(lcHost, "cannot record why: %s", error.what());
        }
        return FileProviderHost::finishedStatus;
    };

    // Looked up again with the resolved identifier; a host name that matched nothing ends here.
    const auto entry = FileProviderRegistry::find(identifier);
    if (!entry) {
        return fail({FileProviderManagerError::fileProviderErrorDomain,
                     int(FileProviderError::Code::providerNotFound),
                     QStringLiteral("The drive is not registered.")});
    }
    // Checked before the mount point or any working folder is touched.
    if (!FileProviderMount::isUsable()) {
        return fail({FileProviderManagerError::fileProviderErrorDomain,
                     int(FileProviderError::Code::providerNotFound),
                     QStringLiteral("This computer cannot mount drives: FUSE (/dev/fuse and "
                                    "fusermount3) is not available.")});
    }
    // Needed now because MountPoint is given the staging area's recovered folder.
    const QString staging = FileProviderRegistry::stagingDirectory(identifier);
    // Before the domain's working folders are touched: another host may still serve them.
    MountPoint mountPoint(identifier, entry->mountPoint, Staging::recoveredFolder(staging),
                          FileProviderRegistry::mountRecordPath(identifier));
    // `prepare` returns a failure only when the mount point cannot be used; the host then ends
    // without changing any working folder.
    if (const auto failure = mountPoint.prepare()) {
        return fail(*failure);
    }
    // The temporary folder starts empty; the cache keeps what earlier hosts fetched, and the
    // staging folder what they had not uploaded yet.
    const QString temporary = FileProviderRegistry::temporaryDirectory(identifier);
    const QString cache = FileProviderRegistry::cacheDirectory(identifier);
    // Emptied by removing it, then made again by `ensurePrivateFolder` below; the cache and
    // staging folders are only made if they are missing.
    QDir(temporary).removeRecursively();
    if (!Paths::ensurePrivateFolder(temporary) || !Paths::ensurePrivateFolder(cache) ||
        !Paths::ensurePrivateFolder(staging)) {
        return fail({FileProviderManagerError::fileProviderErrorDomain,
                     int(FileProviderError::Code::providerNotFound),
                     QStringLiteral("The drive's working folders cannot be made.")});
    }

    // The factory below stores each made extension's `pathOf` here, and the same local is handed
    // to the host. The lambda captures `pathOf` and `makeExtension` by reference, so both must
    // outlive the extension.
    InodeTable::PathOf pathOf;
    auto extension = std::make_unique<ServedExtension>(
        entry->domain, folder, [&makeExtension, &pathOf](const FileProviderDomain& domain) {
            Extension made = makeExtension(domain);
            pathOf = std::move(made.pathOf);
            return std::move(made.extension);
        });
    extension->followConfiguration();
    // Aggregate order: domain, mount point, cache, staging, domain folder, folder cache time,
    // cache limit.
    HostOptions options{entry->domain, entry->mountPoint,
                        cache,         staging,
                        folder,        std::chrono::seconds(folderCacheSeconds),
                        cacheLimit};
    DomainHost host(std::move(options), std::move(extension), pathOf);
    FuseSession session(host);
    // Everything else is ready: the dead mount a killed host left (if any) goes, and this one
    // takes its place at once.
    if (const auto failure = mountPoint.mount([&] { return session.mount(entry->mountPoint); })) {
        return fail(*failure);
    }
    // Made only after the mount succeeded, because it serves both the host and the session.
    ControlServer control(host, session);
    if (const auto reason = control.listen(FileProviderRegistry::controlSocketPath(identifier))) {
        // Runs the stop task to its end on this thread, so the mount is gone before the failure is
        // recorded.
        runToCompletion(session.stop());
        return fail({FileProviderManagerError::fileProviderErrorDomain,
                     int(FileProviderError::Code::providerNotFound), *reason});
    }
    // Requests are served only once the control socket listens.
    session.start();
    qCInfo(lcHost, "serving %s at %s", qUtf8Printable(entry->domain.displayName),
           qUtf8Printable(entry->mountPoint));
    // Pending uploads resume only after the mount answers requests.
    host.resumeUploads();

    // Returns when the application's event loop is told to quit.
    QCoreApplication::exec();

    qCInfo(lcHost, "stopping");
    runToCompletion(session.stop());
    return FileProviderHost::finishedStatus;
}

}  // namespace zephrilon::HostProcess
