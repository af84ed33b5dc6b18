/*
 * Sets up and tears down one drive for a test against a running rclone service. The constructor
 * rewrites the runtime configuration with the service's endpoint and this drive's entry, and
 * stores optional cache defaults. add() asks the provider manager to add the domain and remembers
 * the host's process session. The destructor removes the domain, then cleanUp() kills that session
 * and unmounts any fuse.zephrilon mounts left under the cloud storage folder.
 */
#include "support/MountedDrive.h"

#include <signal.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/RuntimeConfig.h"
#include "support/RcloneService.h"

namespace zephrilon::fixtures {

using namespace std::chrono_literals;

MountedDrive::MountedDrive(const RcloneService& service) : MountedDrive(service, Options()) {}

// A configuration that cannot be read starts from defaults, and an entry with the same identifier
// is replaced rather than duplicated.
MountedDrive::MountedDrive(const RcloneService& service, Options options)
    : options_(std::move(options)) {
    // Drives of earlier fixtures of the test stay listed.
    RuntimeConfig config =
        RuntimeConfig::read(*RuntimeConfig::defaultURL()).value_or(RuntimeConfig());
    config.endpoint = {options_.port.value_or(service.port()), service.user(), service.password()};
    config.drives.removeIf(
        [&](const auto& drive) { return drive.domainIdentifier == options_.identifier; });
    // When this is false, the file is still written with the endpoint but has no entry for this
    // drive.
    if (options_.inRuntimeConfig) {
        // The first choice that applies wins: an explicit remote, then the in-memory one, then the
        // one that keeps no times, else the local one. The backend falls back the same way, from
        // explicit to memory to alias.
        const QString remote = !options_.remote.isEmpty() ? options_.remote
                               : options_.inMemory        ? service.memoryRemote()
                               : options_.keepsNoTimes    ? service.timelessRemote()
                                                          : service.localRemote();
        const QString backend = !options_.backend.isEmpty() ? options_.backend
                                : options_.inMemory         ? QStringLiteral("memory")
                                                            : QStringLiteral("alias");
        config.drives.append({options_.identifier, options_.displayName, remote, backend});
    }
    config.write(*RuntimeConfig::defaultURL());
    if (options_.folderCacheSeconds) {
        Defaults::setValue(QStringLiteral("fileProviderFolderCacheSeconds"),
                           *options_.folderCacheSeconds);
    }
    if (options_.cacheLimitBytes) {
        Defaults::setValue(QStringLiteral("fileProviderCacheLimitBytes"),
                           *options_.cacheLimitBytes);
    }
}

MountedDrive::~MountedDrive() {
    try {
        // Errors from remove are swallowed so that cleanUp() always runs.
        remove();
    } catch (const std::exception&) {
        // cleanUp() below ends whatever the manager left.
    }
    cleanUp();
}

std::optional<FileProviderManagerError> MountedDrive::add() {
    try {
        // A FileProviderManagerError thrown while adding is returned rather than passed on.
        runToCompletion(FileProviderManager::add(domain()));
    } catch (const FileProviderManagerError& error) {
        return error;
    }
    // The host's session (its supervisor's), unless it is this process's own.
    if (const auto status = ProcessTable::status(hostPid());
        status && status->session != ::getsid(0)) {
        hostSession_ = status->session;
    }
    return std::nullopt;
}

void MountedDrive::remove() {
    runToCompletion(FileProviderManager::remove(domain()));
}

std::optional<QString> MountedDrive::cannotMount(const FileProviderManagerError& error) {
    const QString text = error.description();
    // Only providerNotFound errors with one of these two message openings count, and their text is
    // returned for the caller to report.
    if (error.domain() == FileProviderManagerError::fileProviderErrorDomain &&
        error.code() == int(FileProviderError::Code::providerNotFound) &&
        (text.startsWith(QStringLiteral("This computer cannot mount drives")) ||
         text.startsWith(QStringLiteral("The drive could not be mounted")))) {
        return text;
    }
    return std::nullopt;
}

FileProviderDomain MountedDrive::domain() const {
    FileProviderDomain domain;
    domain.identifier = options_.identifier;
    domain.displayName = options_.displayName;
    return domain;
}

QString MountedDrive::mountPoint() const {
    // Empty when the registry has no entry for the identifier.
    const auto entry = FileProviderRegistry::find(options_.identifier);
    return entry ? entry->mountPoint : QString();
}

QString MountedDrive::domainFolder() const {
    return FileProviderRegistry::domainFolder(options_.identifier);
}

qint64 MountedDrive::hostPid() const {
    const auto status = runToCompletion(FileProviderHost::send(
        options_.identifier,
        QJsonObject{{QStringLiteral("request"), QLatin1String(FileProviderHost::Request::status)}},
        2s));
    // 0 when no status comes back; the request allows 2 seconds.
    return status ? status->value(QStringLiteral("pid")).toInteger() : 0;
}

void MountedDrive::cleanUp() {
    if (hostSession_ > 0) {
        for (const qint64 pid : ProcessTable::sessionMembers(hostSession_)) {
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    const QString cloudStorage = Paths::cloudStorage();
    for (const QFileInfo& folder :
         QDir(cloudStorage).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto mount = FileProviderMount::find(folder.absoluteFilePath());
        // Only mounts of type fuse.zephrilon are unmounted.
        if (mount && mount->type == QStringLiteral("fuse.zephrilon")) {
            runToCompletion(FileProviderMount::unmountLazily(folder.absoluteFilePath()));
        }
    }
}

int mountsAt(const QString& path) {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) {
        return -1;
    }
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Field 4 of a mountinfo line is the mount point, escaped, so it is unescaped before
        // comparing. Every matching line counts, so stacked mounts give more than 1, and a table
        // that cannot be read gives -1.
        if (fields.size() > 4 && FileProviderMount::unescape(fields.at(4)) == path) {
            ++count;
        }
    }
    return count;
}

}  // namespace zephrilon::fixtures
