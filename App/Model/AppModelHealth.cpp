// Drive health: which domains the File Provider layer lists, whether it has them switched on,
// and whether the background service runs.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "App/Engine/ChangePoller.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "App/Text/DisplayPath.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"

namespace zephrilon {

namespace {

// A domain the kit lists as not enabled: on this system that means drives cannot be mounted.
const QString switchedOff = QStringLiteral("FUSE is not available on this computer");
const QString recoveredWaiting = QStringLiteral("Recovered content is waiting");
// The service runs, the drive behind it does not answer: its host serves it as disconnected,
// or a poll found it out of reach.
const QString cannotReachText = QStringLiteral("Cannot reach the drive");
const QString catalogDamaged = QStringLiteral("File list damaged; rebuilding");
// How soon a damaged catalog that could not be set aside is tried again.
constexpr std::chrono::seconds catalogRetry{2};
// The drive's latest listing check failed; the inspector gives its advice.
const QString notReturningFiles = QStringLiteral("Not returning files");
// rclone's configuration no longer holds the drive's remote: every call of the drive fails.
// The status is short enough for a tile and the tray; the inspector says it whole.
const QString accountMissingStatus = QStringLiteral("Account settings missing");
constexpr std::chrono::seconds accountCheckTimeout{5};
// Its host found the disk too full to keep the files it reads.
const QString diskTooFull = QStringLiteral("Disk too full to open files");
// How long after a change in a host's folder its state is read: its files are written in a
// few steps.
constexpr std::chrono::milliseconds reachReadDelay{200};
// Its files lie in a folder no drive may show; the inspector says which and why.
const QString anotherFolder = QStringLiteral("Choose another folder");

// The diagnostic record of one refresh; nothing reads it back.
void writeDiagnostics(const QList<FileProviderDomain>& seen,
                      const std::optional<FileProviderManagerError>& listingError,
                      const QList<RuntimeConfig::Drive>& drives, const QStringList& addErrors) {
    const auto container = AppGroup::containerURL();
    if (!container) {
        return;
    }
    QJsonArray seenArray;
    for (const FileProviderDomain& domain : seen) {
        seenArray.append(QJsonObject{{QStringLiteral("id"), domain.identifier},
                                     {QStringLiteral("name"), domain.displayName},
                                     {QStringLiteral("userEnabled"), domain.userEnabled}});
    }
    QJsonArray expected;
    for (const RuntimeConfig::Drive& drive : drives) {
        expected.append(drive.domainIdentifier);
    }
    const QString error =
        listingError ? QStringLiteral("%1 %2: %3")
                           .arg(listingError->domain(), QString::number(listingError->code()),
                                listingError->description())
                     : QStringLiteral("none");
    const QJsonObject record{
        {QStringLiteral("seen"), seenArray},
        {QStringLiteral("expected"), expected},
        {QStringLiteral("addErrors"), QJsonArray::fromStringList(addErrors)},
        {QStringLiteral("error"), error},
        {QStringLiteral("at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    try {
        AtomicFile::writePrivate(*container + QStringLiteral("/domains.json"),
                                 QJsonDocument(record).toJson(QJsonDocument::Indented));
    } catch (const AtomicFileError&) {
        // A diagnostic; health is published all the same.
    }
}

}  // namespace

QCoro::Task<void> AppModel::refreshHealth() {
    const QPointer self(this);
    if (damagedCatalog_) {
        const CatalogFile::Identity file = *damagedCatalog_;
        settleCatalog(file, CatalogFile::setAside(Catalog::defaultURL(), file));
        if (damagedCatalog_ && !catalogRetryPending_) {
            catalogRetryPending_ = true;
            QTimer::singleShot(catalogRetry, this, [this] {
                catalogRetryPending_ = false;
                refreshHealth();
            });
        }
    }
    checkCatalogRows();
    QList<FileProviderDomain> domains;
    std::optional<FileProviderManagerError> listingError;
    try {
        domains = co_await FileProviderManager::domains();
    } catch (const FileProviderManagerError& error) {
        listingError = error;
    }
    if (!self) {
        co_return;
    }
    writeDiagnostics(domains, listingError, drives_, lastRegistrationErrors_);
    publish(extensionOff_, domains.isEmpty() && !drives_.isEmpty(), &AppModel::extensionOffChanged);

    // A registered drive whose host and supervisor were both killed is started again.
    for (const FileProviderDomain& domain : std::as_const(domains)) {
        if (!domain.userEnabled) {
            continue;
        }
        try {
            co_await FileProviderManager::restartIfStopped(domain);
        } catch (const FileProviderManagerError& error) {
            qCWarning(lcModel, "the file system of %s could not be started again: %s",
                      qUtf8Printable(domain.displayName), qUtf8Printable(error.description()));
        }
        if (!self) {
            co_return;
        }
    }

    // A drive its host reaches again is polled at once: a poll that found it out of reach is
    // overtaken, and a listing that failed meanwhile is tried again.
    QList<RuntimeConfig::Drive> reachedAgain;
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        if (FileProviderHost::cannotReachDrive(drive.domainIdentifier)) {
            hostUnreachable_.insert(drive.domainIdentifier);
        } else if (hostUnreachable_.remove(drive.domainIdentifier)) {
            reachedAgain.append(drive);
        }
    }

    HealthMap health;
    bool anySwitchedOff = false;
    // Without FUSE no drive can be registered: each says why, not that the file manager lacks
    // it (which no repair of the file manager would change).
    const bool canMount = FileProviderMount::isUsable();
    const bool serviceRuns = daemon_->state().kind == DaemonController::State::Case::running;
    checkFiles();
    std::optional<QStringList> remotes;
    if (const auto client = serviceRuns ? serviceClient(QString()) : std::nullopt) {
        // A service that does not answer soon leaves the drives' accounts unjudged.
        const CancellationToken cancel;
        QTimer::singleShot(accountCheckTimeout, cancel.notifier(), [cancel] { cancel.cancel(); });
        try {
            remotes = co_await client->remoteNames(cancel);
        } catch (const std::exception& error) {
            qCInfo(lcModel, "could not list the service's remotes: %s", error.what());
        }
        if (!self) {
            co_return;
        }
    }
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        // A drive that the app's own files keep from working says which of them does.
        if (const std::optional<Health> blocked = blockedHealth(drive.domainIdentifier)) {
            health.insert(drive.domainIdentifier, *blocked);
            continue;
        }
        const auto domain = std::find_if(domains.cbegin(), domains.cend(), [&](const auto& listed) {
            return listed.identifier == drive.domainIdentifier;
        });
        // (A remote given by a connection string or path is in no configuration.)
        const QString remote = drive.remote.section(u':', 0, 0);
        if (remotes && !remote.isEmpty() && drive.remote.contains(u':') &&
            !remotes->contains(remote)) {
            health.insert(drive.domainIdentifier, Health::attention(accountMissingStatus));
        } else if (domain == domains.cend() && canMount) {
            health.insert(drive.domainIdentifier, Health::notRegistered());
        } else if (domain == domains.cend() || !domain->userEnabled) {
            health.insert(drive.domainIdentifier, Health::attention(switchedOff));
            anySwitchedOff = true;
        } else if (!recoveredContentFolder(drive.domainIdentifier).isEmpty()) {
            health.insert(drive.domainIdentifier, Health::attention(recoveredWaiting));
        } else if (damagedCatalog_) {
            // Its folders fail while the catalog does.
            health.insert(drive.domainIdentifier, Health::attention(catalogDamaged));
        } else if (folderRefusals_.contains(drive.domainIdentifier)) {
            health.insert(drive.domainIdentifier, Health::attention(anotherFolder));
        } else if (serviceRuns) {
            health.insert(drive.domainIdentifier, listedHealth(drive.domainIdentifier));
        } else {
            health.insert(drive.domainIdentifier,
                          Health::offline(QStringLiteral("Background service stopped")));
        }
    }
    setHealth(std::move(health));
    publish(extensionDisabled_, anySwitchedOff, &AppModel::extensionDisabledChanged);
    watchReach();
    for (const RuntimeConfig::Drive& drive : std::as_const(reachedAgain)) {
        poller_->poll(drive);
    }
    continueRebuild();
}

std::optional<Health> AppModel::blockedHealth(const QString& domainIdentifier) const {
    const auto blocking = std::find_if(
        filesProblems_.cbegin(), filesProblems_.cend(),
        [&](const auto& problem) { return problem.drives.contains(domainIdentifier); });
    return blocking == filesProblems_.cend() ? std::nullopt : std::optional(blocking->health);
}

bool AppModel::cannotReach(const QString& domainIdentifier) const {
    return hostUnreachable_.contains(domainIdentifier) || unanswered_.contains(domainIdentifier);
}

void AppModel::watchReach() {
    if (!reachWatch_) {
        reachWatch_ = new QFileSystemWatcher(this);
        reachRead_ = new QTimer(this);
        reachRead_->setSingleShot(true);
        reachRead_->setInterval(reachReadDelay);
        connect(reachRead_, &QTimer::timeout, this, [this] { refreshHealth(); });
        connect(reachWatch_, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (!reachRead_->isActive()) {
                reachRead_->start();
            }
        });
    }
    QSet<QString> folders;
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        const QString folder = FileProviderRegistry::domainFolder(drive.domainIdentifier);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            folders.insert(folder);
        }
    }
    QStringList gone;
    for (const QString& watched : reachWatch_->directories()) {
        if (!folders.remove(watched)) {
            gone.append(watched);
        }
    }
    if (!gone.isEmpty()) {
        reachWatch_->removePaths(gone);
    }
    if (!folders.isEmpty()) {
        reachWatch_->addPaths(folders.values());
    }
}

void AppModel::recordAnswer(const QString& domainIdentifier, bool answers) {
    const std::optional<RuntimeConfig::Drive> drive = listedDrive(domainIdentifier);
    if (!drive) {
        return;
    }
    relist(domainIdentifier, [&] {
        if (answers) {
            unanswered_.remove(domainIdentifier);
        } else {
            unanswered_.insert(domainIdentifier);
        }
    });
    if (answers && listingIssues_.contains(domainIdentifier) &&
        !checking_.contains(domainIdentifier)) {
        firstListingFailure(*drive);
    }
}

void AppModel::setHealth(HealthMap health) {
    // Every refresh is announced, also one that changed nothing.
    health_ = std::move(health);
    emit healthChanged();
}

Health AppModel::listedHealth(const QString& domainIdentifier) const {
    const bool listingFailed = listingIssues_.contains(domainIdentifier);
    if (checking_.contains(domainIdentifier)) {
        // Its check says soon whether it lists; until then it is neither.
        return Health::checking();
    }
    if (!listingFailed && cannotReach(domainIdentifier)) {
        // (A drive that does not list says why: a wrong password can look unreachable.)
        return Health::offline(cannotReachText);
    }
    if (FileProviderHost::diskTooFullToCache(domainIdentifier)) {
        return Health::attention(diskTooFull);
    }
    if (listingFailed) {
        return Health::attention(notReturningFiles);
    }
    // Its files show, but search finds only what its crawl has listed again.
    return rebuilding_.contains(domainIdentifier) ? Health::syncing() : Health::ready();
}

void AppModel::relist(const QString& domainIdentifier, const std::function<void()>& change) {
    const Health before = listedHealth(domainIdentifier);
    change();
    // A drive that reads otherwise (not registered, switched off, service stopped) keeps that
    // reading.
    const auto shown = health_.find(domainIdentifier);
    const Health after = listedHealth(domainIdentifier);
    if (shown != health_.end() && *shown == before && after != before) {
        *shown = after;
        emit healthChanged();
    }
}

std::optional<AppModel::DriveIssue> AppModel::listingIssue(const QString& domainIdentifier) const {
    const auto found = listingIssues_.constFind(domainIdentifier);
    return found == listingIssues_.cend() ? std::nullopt : std::optional(*found);
}

void AppModel::recordListing(const QString& domainIdentifier, std::optional<DriveIssue> issue) {
    const bool changed = listingIssue(domainIdentifier) != issue;
    if (!listedDrive(domainIdentifier) || (!changed && !checking_.contains(domainIdentifier))) {
        return;
    }
    relist(domainIdentifier, [&] {
        checking_.remove(domainIdentifier);
        if (issue) {
            listingIssues_.insert(domainIdentifier, *issue);
        } else {
            // A drive that lists answers, whatever an earlier poll found.
            unanswered_.remove(domainIdentifier);
            listingIssues_.remove(domainIdentifier);
        }
    });
    if (changed) {
        emit listingIssuesChanged();
    }
}

void AppModel::beginCheck(const QString& domainIdentifier) {
    if (!listedDrive(domainIdentifier)) {
        return;
    }
    relist(domainIdentifier, [&] { checking_.insert(domainIdentifier); });
    // A drive just listed has no reading yet, and is shown as checked until the next refresh
    // rather than as whatever a view takes for none.
    if (!health_.contains(domainIdentifier)) {
        health_.insert(domainIdentifier, Health::checking());
        emit healthChanged();
    }
}

void AppModel::recordFolderRefusal(const QString& domainIdentifier,
                                   std::optional<QString> refusal) {
    const bool listed =
        std::any_of(drives_.cbegin(), drives_.cend(), [&](const RuntimeConfig::Drive& drive) {
            return drive.domainIdentifier == domainIdentifier;
        });
    if (!listed || folderRefusal(domainIdentifier) == refusal) {
        return;
    }
    if (refusal) {
        folderRefusals_.insert(domainIdentifier, *refusal);
    } else {
        folderRefusals_.remove(domainIdentifier);
    }
    emit listingIssuesChanged();
    // The drive reads as the check found it, also before its first health.
    const auto shown = health_.find(domainIdentifier);
    if (refusal) {
        health_.insert(domainIdentifier, Health::attention(anotherFolder));
    } else if (shown != health_.end() && *shown == Health::attention(anotherFolder)) {
        *shown = listedHealth(domainIdentifier);
    } else {
        return;
    }
    emit healthChanged();
}

bool AppModel::needsFinderRepair() const {
    return std::any_of(drives_.cbegin(), drives_.cend(), [this](const RuntimeConfig::Drive& drive) {
        const auto found = health_.constFind(drive.domainIdentifier);
        return found != health_.cend() && found->kind() == Health::Case::notRegistered;
    });
}

QString AppModel::recoveredContentFolder(const QString& domainIdentifier) const {
    const QDir folder(FileProviderRegistry::stagingDirectory(domainIdentifier) +
                      QStringLiteral("/partial"));
    return folder.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ? QString()
                                                                                  : folder.path();
}

QList<AppModel::KeptContent> AppModel::keptContent() const {
    QList<KeptContent> kept;
    if (removalKept_) {
        kept.append(*removalKept_);
    }
    for (const RuntimeConfig::Drive& drive : drives_) {
        const QString folder = recoveredContentFolder(drive.domainIdentifier);
        if (!folder.isEmpty()) {
            kept.append(
                {QStringLiteral("%1 holds recovered content in %2.")
                     .arg(drive.displayName, DisplayPath::display(folder, QDir::homePath())),
                 folder});
        }
    }
    return kept;
}

void AppModel::watchDaemonState() {
    if (daemonWatch_) {
        return;
    }
    // Only changes count: the state at subscription is where the comparison starts, and a
    // value equal to the last one passed on is dropped. The connection dies with the model.
    daemonWatch_ = connect(daemon_.get(), &DaemonController::stateChanged, this,
                           [this, previous = daemon_->state()]() mutable {
                               if (daemon_->state() == previous) {
                                   return;
                               }
                               previous = daemon_->state();
                               refreshHealth();
                           });
}

bool AppModel::accountMissing(const QString& domainIdentifier) const {
    return health_.value(domainIdentifier) == Health::attention(accountMissingStatus);
}

}  // namespace zephrilon
