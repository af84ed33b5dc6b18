#include "Platform/FileProvider/FileProviderManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <chrono>

#include "Platform/Core/Async.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderProgressFeed.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Platform/FileProvider/UploadJournal.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// How long `add` waits for a host to mount (a host restarted after a crash waits out its
// supervisor's throttle first).
constexpr auto mountTimeout = 30s;
// How long a host has to stop after SIGTERM before it is killed.
constexpr auto exitTimeout = 10s;
constexpr auto pollInterval = 100ms;
// A host that does not answer its control socket within this time is taken as not there.
constexpr auto controlTimeout = 2s;
// Requests that wait for the service (a change enumeration lists up to 26 folders, each of
// which may take the client's whole minute of silence) get far longer; a host that ends closes
// the connection, which ends the wait at once.
constexpr auto serviceRequestTimeout = 30min;

// The user defaults that set the hosts' folder-cache time, in seconds, and the size limit of
// their content caches, in bytes.
const QString folderCacheKey = QStringLiteral("fileProviderFolderCacheSeconds");
const QString cacheLimitKey = QStringLiteral("fileProviderCacheLimitBytes");

FileProviderManagerError providerError(FileProviderError::Code code, const QString& text) {
    return FileProviderManagerError(FileProviderManagerError::fileProviderErrorDomain, int(code),
                                    text);
}

QCoro::Task<std::optional<QJsonObject>> hostStatus(QString identifier) {
    // (No QStringLiteral in a coroutine's braced lists: g++ 12 rejects it.)
    const QJsonObject request{
        {QLatin1String("request"), QLatin1String(FileProviderHost::Request::status)}};
    co_return co_await FileProviderHost::send(identifier, request, controlTimeout);
}

QCoro::Task<bool> mountAnswers(QString identifier) {
    const auto status = co_await hostStatus(identifier);
    co_return status && status->value(QStringLiteral("ok")).toBool() &&
        status->value(QStringLiteral("mounted")).toBool();
}

// The domain goes by its host's name: a command line is there for every user to read.
QStringList hostArguments(const QString& identifier) {
    QStringList arguments{QStringLiteral("--domain"), FileProviderRegistry::hostName(identifier)};
    bool valid = false;
    const qint64 seconds = Defaults::value(folderCacheKey).toLongLong(&valid);
    if (valid && seconds >= 0) {
        arguments << QStringLiteral("--folder-cache-seconds") << QString::number(seconds);
    }
    const qint64 bytes = Defaults::value(cacheLimitKey).toLongLong(&valid);
    if (valid && bytes >= 0) {
        arguments << QStringLiteral("--cache-limit-bytes") << QString::number(bytes);
    }
    return arguments;
}

// Each host runs as a launch agent of its own, defined in its domain's folder: restarted after
// a crash (with the supervisor's throttle), never after it ended by itself, which it does when
// it was stopped or cannot serve the domain (FileProviderHost::finishedStatus).
// Its definition is in the hosts' folder, named after the host's name, never the domain's
// identifier (the domain's own folder holds it in its name): the supervisor's command line
// names the definition.
LaunchAgent hostAgent(const QString& identifier) {
    return LaunchAgent(QStringLiteral("app.zephrilon.fileprovider.") +
                           FileProviderRegistry::hostName(identifier) + QStringLiteral(".plist"),
                       FileProviderRegistry::hostsFolder());
}

// Where earlier versions defined the host, in the domain's folder and after its identifier.
LaunchAgent formerHostAgent(const QString& identifier) {
    const QString folder = FileProviderRegistry::domainFolder(identifier);
    return LaunchAgent(QStringLiteral("app.zephrilon.fileprovider.") +
                           QFileInfo(folder).fileName() + QStringLiteral(".plist"),
                       folder);
}

// Stops a host an earlier version defined, and forgets its definition.
QCoro::Task<void> retireFormerHost(QString identifier) {
    LaunchAgent former = formerHostAgent(identifier);
    if (former.status() == LaunchAgent::Status::notFound) {
        co_return;
    }
    try {
        co_await former.unregisterAgent();
    } catch (const LaunchAgentError& error) {
        qCWarning(lcFileProvider, "%s", qUtf8Printable(error.description()));
    }
    QFile::remove(former.definitionPath());
    QFile::remove(former.logPath());
}

void writeHostDefinition(const LaunchAgent& agent, const QString& identifier) {
    QString arguments;
    for (const QString& argument :
         QStringList{FileProviderHost::programPath()} + hostArguments(identifier)) {
        arguments += QStringLiteral("<string>%1</string>").arg(argument.toHtmlEscaped());
    }
    const QString definition =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "  <key>Label</key><string>%1</string>\n"
            "  <key>ProgramArguments</key><array>%2</array>\n"
            "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n"
            "  <key>ExitTimeOut</key><integer>%3</integer>\n"
            "</dict>\n</plist>\n")
            // One pass: a label holds percent signs ("%2E") that a second pass would take for
            // a place of its own.
            .arg(agent.plistName().chopped(int(qstrlen(".plist"))).toHtmlEscaped(), arguments,
                 QString::number(std::chrono::seconds(exitTimeout).count()));
    if (FileProviderRegistry::hostName(identifier).isEmpty() ||
        !Paths::ensurePrivateFolder(FileProviderRegistry::domainFolder(identifier)) ||
        !Paths::ensurePrivateFolder(FileProviderRegistry::hostsFolder())) {
        throw providerError(FileProviderError::Code::providerNotFound,
                            QStringLiteral("The drive's folder cannot be created."));
    }
    try {
        AtomicFile::writePrivate(agent.definitionPath(), definition.toUtf8());
    } catch (const AtomicFileError& error) {
        throw providerError(FileProviderError::Code::providerNotFound,
                            QStringLiteral("The drive's file system could not be set up: %1")
                                .arg(QString::fromUtf8(error.what())));
    }
}

// Starts the domain's host unless its supervisor runs already (and restarts it when needed).
QCoro::Task<void> startHost(QString identifier) {
    co_await retireFormerHost(identifier);
    LaunchAgent agent = hostAgent(identifier);
    if (agent.status() == LaunchAgent::Status::enabled) {
        co_return;
    }
    qCInfo(lcFileProvider, "starting the host of %s", qUtf8Printable(identifier));
    FileProviderHost::clearFailure(identifier);
    writeHostDefinition(agent, identifier);
    try {
        co_await agent.registerAgent();
    } catch (const LaunchAgentError& error) {
        throw providerError(FileProviderError::Code::providerNotFound, error.description());
    }
}

// Stops the domain's host and its supervisor (SIGTERM, SIGKILL once the exit time-out passed).
QCoro::Task<void> stopHost(QString identifier) {
    co_await retireFormerHost(identifier);
    LaunchAgent agent = hostAgent(identifier);
    const QString log = agent.logPath();
    try {
        co_await agent.unregisterAgent();
    } catch (const LaunchAgentError& error) {
        qCWarning(lcFileProvider, "%s", qUtf8Printable(error.description()));
    }
    QFile::remove(log);
    QFile::remove(agent.definitionPath());
}

// Waits until the domain's mount answers; throws the host's reason when it gives up.
QCoro::Task<void> awaitMount(QString identifier) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (co_await mountAnswers(identifier)) {
            co_return;
        }
        if (const auto failure = FileProviderHost::recordedFailure(identifier)) {
            throw FileProviderManagerError(failure->errorDomain, failure->code, failure->reason);
        }
        if (hostAgent(identifier).status() != LaunchAgent::Status::enabled) {
            throw providerError(FileProviderError::Code::providerNotFound,
                                QStringLiteral("The drive's file system ended before it mounted."));
        }
        if (waited.elapsed() >= std::chrono::milliseconds(mountTimeout).count()) {
            throw providerError(FileProviderError::Code::serverUnreachable,
                                QStringLiteral("The drive's file system did not answer."));
        }
        co_await sleepFor(pollInterval, CancellationToken());
    }
}

// Sends a request to the domain's host and returns its reply; throws the host's failure, or
// providerNotFound for a domain not registered, serverUnreachable when no host answers.
QCoro::Task<QJsonObject> ask(QString identifier, QJsonObject request,
                             std::chrono::milliseconds timeout) {
    if (!FileProviderRegistry::find(identifier)) {
        throw providerError(FileProviderError::Code::providerNotFound,
                            QStringLiteral("The drive is not registered."));
    }
    const auto reply = co_await FileProviderHost::send(identifier, request, timeout);
    if (!reply) {
        throw providerError(FileProviderError::Code::serverUnreachable,
                            QStringLiteral("The drive's file system is not running."));
    }
    if (!reply->value(QStringLiteral("ok")).toBool()) {
        const auto code = FileProviderError::Code(reply->value(QStringLiteral("code")).toInt());
        throw providerError(code, QStringLiteral("The drive's file system refused the request "
                                                 "(%1).")
                                      .arg(int(code)));
    }
    co_return *reply;
}

QJsonObject requestNamed(const char* name) {
    return {{QStringLiteral("request"), QLatin1String(name)}};
}

void writeRegistry(const QList<FileProviderRegistry::Entry>& entries) {
    try {
        FileProviderRegistry::write(entries);
    } catch (const AtomicFileError& error) {
        throw providerError(FileProviderError::Code::cannotSynchronize,
                            QStringLiteral("The list of drives could not be saved: %1")
                                .arg(QString::fromUtf8(error.what())));
    }
}

// Detaches the mount a killed host left at `mountPoint`, and removes the folder when it is empty.
QCoro::Task<void> unmountFolder(QString mountPoint) {
    const auto mounted = FileProviderMount::find(mountPoint);
    if (mounted && mounted->type == QLatin1String("fuse.zephrilon")) {
        co_await FileProviderMount::unmountLazily(mountPoint);
    }
    QDir().rmdir(mountPoint);
}

// The folder of a domain's staging folder that holds its recovered content.
const QString recoveredFolderName = QStringLiteral("partial");

// A name below `base` for `relative` (a path on the drive) that nothing holds yet: the path
// cleaned of "." and "..", else `fallback`; " 2", " 3"... before the extension when taken.
QString freePlace(const QString& base, const QString& relative, const QString& fallback) {
    QString clean = QDir::cleanPath(relative);
    while (clean.startsWith(u'/')) {
        clean.remove(0, 1);
    }
    if (clean.isEmpty() || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"))) {
        clean = fallback;
    }
    const QString wanted = Paths::join(base, clean);
    QString candidate = wanted;
    const QFileInfo info(wanted);
    for (int number = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink();
         ++number) {
        const QString suffix = info.completeSuffix();
        candidate = Paths::join(info.path(), info.baseName() + QStringLiteral(" %1").arg(number) +
                                                 (suffix.isEmpty() ? QString() : u'.' + suffix));
    }
    return candidate;
}

void moveInto(const QString& from, const QString& to) {
    // (A folder is renamed only; a file is copied where it cannot be.)
    const bool moved =
        Paths::ensurePrivateFolder(QFileInfo(to).path()) &&
        (QFileInfo(from).isDir() ? QDir().rename(from, to) : QFile::rename(from, to));
    if (!moved) {
        throw providerError(FileProviderError::Code::cannotSynchronize,
                            QStringLiteral("The drive's unsent changes could not be kept in %1.")
                                .arg(QFileInfo(to).path()));
    }
}

// Moves the staged files of the journal's entries of `staging` to their drive paths below
// "Unsent changes" of `target`, and its recovered content to "Recovered content".
void keepAside(const QString& staging, const QString& target) {
    const QString unsent = Paths::join(target, QStringLiteral("Unsent changes"));
    const QHash<QString, UploadJournalEntry> entries = UploadJournal(staging).entries();
    for (const UploadJournalEntry& entry : entries) {
        const QString staged = Paths::join(staging, entry.key);
        if (QFileInfo(staged).isFile()) {
            moveInto(staged, freePlace(unsent, entry.path, entry.key));
        }
    }
    const QString recovered = Paths::join(staging, recoveredFolderName);
    if (!QDir(recovered).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        moveInto(recovered, freePlace(target, QStringLiteral("Recovered content"), QString()));
    }
}

void forget(const QString& identifier) {
    FileProviderRegistry::Lock lock;
    QList<FileProviderRegistry::Entry> entries = FileProviderRegistry::read();
    entries.removeIf([&](const auto& entry) { return entry.domain.identifier == identifier; });
    writeRegistry(entries);
}

}  // namespace

FileProviderManagerError::FileProviderManagerError(QString domain, int code, QString description)
    : std::runtime_error(description.toStdString()), domain_(std::move(domain)), code_(code) {}

QCoro::Task<void> FileProviderManager::add(FileProviderDomain domain) {
    const QString identifier = domain.identifier;
    if (!FileProviderMount::isUsable()) {
        throw providerError(FileProviderError::Code::providerNotFound,
                            QStringLiteral("This computer cannot mount drives: FUSE (/dev/fuse "
                                           "and fusermount3) is not available."));
    }
    // A registered domain under another name is moved: its host stops and its folder goes
    // before it is registered at the new name's folder.
    if (const auto registered = FileProviderRegistry::find(identifier);
        registered && registered->domain.displayName != domain.displayName) {
        co_await stopHost(identifier);
        co_await unmountFolder(registered->mountPoint);
    }
    bool isNew = false;
    QString mountPoint;
    {
        FileProviderRegistry::Lock lock;
        QList<FileProviderRegistry::Entry> entries = FileProviderRegistry::read();
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.domain.identifier == identifier;
        });
        // A registration as it stands is not written again (a start on a full disk goes on).
        if (it == entries.end() || it->domain.displayName != domain.displayName) {
            mountPoint =
                FileProviderRegistry::mountPointFor(identifier, domain.displayName, entries);
            if (mountPoint.isEmpty() || FileProviderRegistry::domainFolder(identifier).isEmpty()) {
                throw providerError(FileProviderError::Code::providerNotFound,
                                    QStringLiteral("HOME does not name a home folder."));
            }
            if (it == entries.end()) {
                entries.append({domain, mountPoint});
            } else {
                *it = {domain, mountPoint};
            }
            writeRegistry(entries);
            isNew = true;
        }
    }
    if (co_await mountAnswers(identifier)) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await startHost(identifier);
        co_await awaitMount(identifier);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await stopHost(identifier);
        if (isNew) {
            // The folder its host made for it, when it is still empty: a host that cannot mount
            // keeps its folder (read-only, so that nothing is saved where the drive never sees
            // it), but a drive that was never added there has no folder to show.
            QDir().rmdir(mountPoint);
            forget(identifier);
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> FileProviderManager::remove(FileProviderDomain domain) {
    const QString identifier = domain.identifier;
    const auto entry = FileProviderRegistry::find(identifier);
    co_await stopHost(identifier);
    if (entry) {
        co_await unmountFolder(entry->mountPoint);
    }
    // The domain no longer shows there: what is found in that folder later is not its own.
    QFile::remove(FileProviderRegistry::mountRecordPath(identifier));
    QFile::remove(FileProviderRegistry::controlSocketPath(identifier));
    if (entry) {
        forget(identifier);
    }
}

FileProviderManager::PendingContent FileProviderManager::pendingContent(const QString& identifier) {
    const QString staging = FileProviderRegistry::stagingDirectory(identifier);
    PendingContent pending;
    if (staging.isEmpty() || !QFileInfo(staging).isDir()) {
        return pending;
    }
    pending.unsentChanges = int(UploadJournal(staging).entries().size());
    pending.recoveredContent =
        !QDir(Paths::join(staging, recoveredFolderName))
             .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    return pending;
}

void FileProviderManager::deleteFiles(const QString& identifier,
                                      const std::optional<QString>& keepAsideIn) {
    const QString folder = FileProviderRegistry::domainFolder(identifier);
    if (folder.isEmpty() || !QFileInfo::exists(folder)) {
        return;
    }
    if (keepAsideIn && !pendingContent(identifier).isEmpty()) {
        keepAside(FileProviderRegistry::stagingDirectory(identifier), *keepAsideIn);
        qCInfo(lcFileProvider, "kept the unsent changes and recovered content of %s in %s",
               qUtf8Printable(identifier), qUtf8Printable(*keepAsideIn));
    }
    QDir(folder).removeRecursively();
}

QCoro::Task<void> FileProviderManager::removeAllDomains() {
    std::exception_ptr firstFailure;
    for (const FileProviderRegistry::Entry& entry : FileProviderRegistry::read()) {
        try {
            co_await remove(entry.domain);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

QCoro::Task<bool> FileProviderManager::restartIfStopped(FileProviderDomain domain) {
    const QString identifier = domain.identifier;
    const auto entry = FileProviderRegistry::find(identifier);
    // Only a mount its host left dead counts: a domain being added or removed has none.
    const auto mounted = entry ? FileProviderMount::find(entry->mountPoint) : std::nullopt;
    // Not defined: the dead mount's host was one an earlier version defined.
    const LaunchAgent::Status host = hostAgent(identifier).status();
    if (!mounted || mounted->type != QLatin1String("fuse.zephrilon") ||
        !FileProviderMount::isUsable() ||
        (host != LaunchAgent::Status::notRegistered && host != LaunchAgent::Status::notFound) ||
        FileProviderHost::recordedFailure(identifier)) {
        co_return false;
    }
    const bool answers = co_await mountAnswers(identifier);
    if (answers) {
        co_return false;
    }
    qCWarning(lcFileProvider, "the host of %s and its supervisor are gone; starting it again",
              qUtf8Printable(identifier));
    co_await startHost(identifier);
    co_await awaitMount(identifier);
    co_return true;
}

QCoro::Task<QList<FileProviderDomain>> FileProviderManager::domains() {
    const bool usable = FileProviderMount::isUsable();
    QList<FileProviderDomain> domains;
    for (const FileProviderRegistry::Entry& entry : FileProviderRegistry::read()) {
        FileProviderDomain domain = entry.domain;
        domain.userEnabled = usable;
        domains.append(domain);
    }
    co_return domains;
}

std::optional<FileProviderManager> FileProviderManager::manager(const FileProviderDomain& domain) {
    if (!FileProviderRegistry::find(domain.identifier)) {
        return std::nullopt;
    }
    return FileProviderManager(domain);
}

QCoro::Task<QString> FileProviderManager::userVisibleURL(QString itemIdentifier) const {
    const QString identifier = domain_.identifier;
    const auto entry = FileProviderRegistry::find(identifier);
    if (!entry) {
        throw providerError(FileProviderError::Code::providerNotFound,
                            QStringLiteral("The drive is not registered."));
    }
    if (itemIdentifier == FileProviderItemIdentifier::rootContainer) {
        co_return entry->mountPoint;
    }
    QJsonObject request = requestNamed(FileProviderHost::Request::path);
    request.insert(QStringLiteral("identifier"), itemIdentifier);
    const QJsonObject reply = co_await ask(identifier, request, controlTimeout);
    co_return reply.value(QStringLiteral("path")).toString();
}

QCoro::Task<void> FileProviderManager::signalEnumerator(QString containerIdentifier) const {
    QJsonObject request = requestNamed(FileProviderHost::Request::signal);
    request.insert(QStringLiteral("container"), containerIdentifier);
    co_await ask(domain_.identifier, request, serviceRequestTimeout);
}

QCoro::Task<void> FileProviderManager::disconnect(QString reason,
                                                  DisconnectionOption options) const {
    QJsonObject request = requestNamed(FileProviderHost::Request::disconnect);
    request.insert(QStringLiteral("reason"), reason);
    request.insert(QStringLiteral("temporary"), options == DisconnectionOption::temporary);
    co_await ask(domain_.identifier, request, controlTimeout);
}

QCoro::Task<void> FileProviderManager::reconnect() const {
    co_await ask(domain_.identifier, requestNamed(FileProviderHost::Request::reconnect),
                 controlTimeout);
}

QCoro::Task<void> FileProviderManager::evictItem(QString identifier) const {
    QJsonObject request = requestNamed(FileProviderHost::Request::evict);
    request.insert(QStringLiteral("identifier"), identifier);
    co_await ask(domain_.identifier, request, serviceRequestTimeout);
}

QCoro::Task<QList<FileProviderSearchResult>> FileProviderManager::search(FileProviderDomain domain,
                                                                         QString query, int limit) {
    QJsonObject request = requestNamed(FileProviderHost::Request::search);
    request.insert(QStringLiteral("query"), query);
    request.insert(QStringLiteral("limit"), limit);
    const QJsonObject reply = co_await ask(domain.identifier, request, serviceRequestTimeout);
    QList<FileProviderSearchResult> results;
    for (const QJsonValue& value : reply.value(QStringLiteral("results")).toArray()) {
        results.append(FileProviderHost::searchResultFromJson(value.toObject()));
    }
    co_return results;
}

std::shared_ptr<const Progress> FileProviderManager::globalProgress(const QString& kind) const {
    return FileProviderProgressFeed::progress(domain_.identifier, kind);
}

QString FileProviderManager::temporaryDirectory() const {
    const QString path = FileProviderRegistry::temporaryDirectory(domain_.identifier);
    if (path.isEmpty() || !Paths::ensurePrivateFolder(path)) {
        throw FileProviderManagerError(
            FileProviderManagerError::fileErrorDomain, FileProviderManagerError::fileExists,
            QStringLiteral("The temporary folder of %1 cannot be created.")
                .arg(domain_.displayName));
    }
    return path;
}

}  // namespace zephrilon
