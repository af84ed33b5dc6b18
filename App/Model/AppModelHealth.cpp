// Drive health: which domains the File Provider layer lists, whether it has them switched on,
// and whether the background service runs.

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "App/Engine/DaemonController.h"
#include "App/Model/AppModel.h"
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
// The service runs, the drive behind it does not answer: its host serves it as disconnected.
const QString cannotReach = QStringLiteral("Cannot reach the drive");
const QString catalogDamaged = QStringLiteral("File list damaged; rebuilding");
// How soon a damaged catalog that could not be set aside is tried again.
constexpr std::chrono::seconds catalogRetry{2};
// The drive's latest listing check failed; the inspector gives its advice.
const QString notReturningFiles = QStringLiteral("Not returning files");
// Its host found the disk too full to keep the files it reads.
const QString diskTooFull = QStringLiteral("Disk too full to open files");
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

    HealthMap health;
    bool anySwitchedOff = false;
    // Without FUSE no drive can be registered: each says why, not that the file manager lacks
    // it (which no repair of the file manager would change).
    const bool canMount = FileProviderMount::isUsable();
    const bool serviceRuns = daemon_->state().kind == DaemonController::State::Case::running;
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        const auto domain = std::find_if(domains.cbegin(), domains.cend(), [&](const auto& listed) {
            return listed.identifier == drive.domainIdentifier;
        });
        if (domain == domains.cend() && canMount) {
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
        } else if (serviceRuns && !listingIssues_.contains(drive.domainIdentifier) &&
                   FileProviderHost::cannotReachDrive(drive.domainIdentifier)) {
            // (A drive that does not list says why: a wrong password can look unreachable.)
            health.insert(drive.domainIdentifier, Health::offline(cannotReach));
        } else if (serviceRuns && FileProviderHost::diskTooFullToCache(drive.domainIdentifier)) {
            health.insert(drive.domainIdentifier, Health::attention(diskTooFull));
        } else if (serviceRuns) {
            health.insert(drive.domainIdentifier, listedHealth(drive.domainIdentifier));
        } else {
            health.insert(drive.domainIdentifier,
                          Health::offline(QStringLiteral("Background service stopped")));
        }
    }
    setHealth(std::move(health));
    publish(extensionDisabled_, anySwitchedOff, &AppModel::extensionDisabledChanged);
}

void AppModel::setHealth(HealthMap health) {
    // Every refresh is announced, also one that changed nothing.
    health_ = std::move(health);
    emit healthChanged();
}

Health AppModel::listedHealth(const QString& domainIdentifier) const {
    return listingIssues_.contains(domainIdentifier) ? Health::attention(notReturningFiles)
                                                     : Health::ready();
}

std::optional<AppModel::DriveIssue> AppModel::listingIssue(const QString& domainIdentifier) const {
    const auto found = listingIssues_.constFind(domainIdentifier);
    return found == listingIssues_.cend() ? std::nullopt : std::optional(*found);
}

void AppModel::recordListing(const QString& domainIdentifier, std::optional<DriveIssue> issue) {
    const bool listed =
        std::any_of(drives_.cbegin(), drives_.cend(), [&](const RuntimeConfig::Drive& drive) {
            return drive.domainIdentifier == domainIdentifier;
        });
    if (!listed || listingIssue(domainIdentifier) == issue) {
        return;
    }
    const Health before = listedHealth(domainIdentifier);
    if (issue) {
        listingIssues_.insert(domainIdentifier, *issue);
    } else {
        listingIssues_.remove(domainIdentifier);
    }
    emit listingIssuesChanged();
    // A drive that reads otherwise (not registered, switched off, offline) keeps that reading.
    const auto shown = health_.find(domainIdentifier);
    if (shown != health_.end() && *shown == before) {
        *shown = listedHealth(domainIdentifier);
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

}  // namespace zephrilon
