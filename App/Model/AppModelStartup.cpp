// Start-up: from the empty model to a running system.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <algorithm>

#include "App/Agent/AgentServer.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/CrawlService.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveDomain.h"
#include "App/Engine/SpotlightIndexer.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"
#include "App/Text/DisplayPath.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/OffThread.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon {

namespace {

const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");

QCoro::Task<void> removeAllDomains() {
    try {
        co_await FileProviderManager::removeAllDomains();
    } catch (const FileProviderManagerError&) {
        // Registration below adds every drive's domain anew all the same.
    }
}

QString canonical(const QString& text) {
    return text.normalized(QString::NormalizationForm_C);
}

// What only a listed drive keeps: a domain no drive names loses its catalog rows and crawl
// state, and its registration with its host, mount and autostart entry, and its files (what it
// had not sent kept aside). A drive whose removal is to be finished (`removing`) is left to it.
QCoro::Task<void> forgetUnlistedDrives(QList<RuntimeConfig::Drive> drives, CrawlService& crawler,
                                       QSet<QString> removing) {
    QSet<QString> listed;
    for (const RuntimeConfig::Drive& drive : drives) {
        listed.insert(canonical(drive.domainIdentifier));
    }
    if (const auto catalog = Catalog::openDefault()) {
        try {
            for (const QString& domain : catalog->domains()) {
                if (!listed.contains(canonical(domain))) {
                    catalog->removeDomain(domain);
                    crawler.forget(domain);
                    qCInfo(lcModel, "forgot the catalog of %s, which no drive names",
                           qUtf8Printable(domain));
                }
            }
        } catch (const std::exception& error) {
            qCWarning(lcModel, "could not forget unlisted drives' rows: %s", error.what());
        }
    }
    const QList<FileProviderDomain> registered = co_await FileProviderManager::domains();
    for (const FileProviderDomain& domain : registered) {
        if (listed.contains(canonical(domain.identifier)) || removing.contains(domain.identifier)) {
            continue;
        }
        try {
            co_await FileProviderManager::remove(domain);
            FileProviderManager::deleteFiles(
                domain.identifier,
                AppModel::keptContentFolder({domain.identifier, domain.displayName, {}, {}}));
            qCInfo(lcModel, "removed the domain of %s, which no drive names",
                   qUtf8Printable(domain.identifier));
        } catch (const FileProviderManagerError& error) {
            qCWarning(lcModel, "could not remove the domain of %s: %s",
                      qUtf8Printable(domain.identifier), qUtf8Printable(error.description()));
        }
    }
}

// The name a drive's domain last showed under, as what is left knows it: its registration, else
// the folder its host last mounted it at ("Zephrilon-" and the name, as its record beside the
// domain's working folders keeps it).
std::optional<QString> knownName(const QString& identifier,
                                 const QList<FileProviderRegistry::Entry>& registered) {
    for (const FileProviderRegistry::Entry& entry : registered) {
        if (entry.domain.identifier == identifier) {
            return entry.domain.displayName;
        }
    }
    QFile record(FileProviderRegistry::mountRecordPath(identifier));
    if (record.open(QIODevice::ReadOnly)) {
        const QString folder = QFileInfo(QString::fromUtf8(record.readAll())).fileName();
        const QString prefix = QStringLiteral("Zephrilon-");
        if (folder.startsWith(prefix) && folder.size() > prefix.size()) {
            return folder.mid(prefix.size());
        }
    }
    return std::nullopt;
}

// The domains of drives the catalog holds rows of; none when it cannot be read.
QStringList catalogDomains() {
    try {
        if (const auto catalog = Catalog::openDefault()) {
            return catalog->domains();
        }
    } catch (const std::exception& error) {
        qCWarning(lcModel, "cannot read the catalog's drives: %s", error.what());
    }
    return {};
}

// Every drive that what the app keeps besides the drive list still knows: each remote of
// rclone's configuration (a drive's remote goes only with its removal), and each domain the
// registry or the catalog holds of the app's; the registered ones first, in the registry's
// order, then the configuration's, then the catalog's. Each is named as its domain last was
// where that is known, else after its remote, and is of its remote's type (none without a
// remote). None when rclone's configuration cannot be read.
std::optional<QList<RuntimeConfig::Drive>> drivesFoundAgain() {
    const std::optional<QList<ConfigEncryption::Remote>> remotes = ConfigEncryption::remotes();
    if (!remotes) {
        return std::nullopt;
    }
    const QList<FileProviderRegistry::Entry> registered = FileProviderRegistry::read();
    QStringList names;
    const auto add = [&names](const QString& identifier) {
        if (identifier.startsWith(AppModel::domainPrefix) &&
            identifier.size() > AppModel::domainPrefix.size()) {
            const QString name = identifier.mid(AppModel::domainPrefix.size());
            if (!names.contains(name)) {
                names.append(name);
            }
        }
    };
    for (const FileProviderRegistry::Entry& entry : registered) {
        add(entry.domain.identifier);
    }
    for (const ConfigEncryption::Remote& remote : *remotes) {
        add(AppModel::domainPrefix + remote.name);
    }
    for (const QString& domain : catalogDomains()) {
        add(domain);
    }
    QList<RuntimeConfig::Drive> found;
    for (const QString& name : std::as_const(names)) {
        const QString identifier = AppModel::domainPrefix + name;
        const auto remote = std::find_if(remotes->cbegin(), remotes->cend(),
                                         [&name](const auto& known) { return known.name == name; });
        found.append({identifier, knownName(identifier, registered).value_or(name), name + u':',
                      remote == remotes->cend() ? QString() : remote->type});
    }
    return found;
}

// Whether drives were set up here: onboarding was done, or the registry, rclone's
// configuration or the catalog still knows one.
bool drivesWereSetUp() {
    if (Defaults::boolValue(onboardingKey)) {
        return true;
    }
    const std::optional<QList<ConfigEncryption::Remote>> remotes = ConfigEncryption::remotes();
    if (!remotes || !remotes->isEmpty()) {
        return true;
    }
    const auto ours = [](const QString& identifier) {
        return identifier.startsWith(AppModel::domainPrefix);
    };
    const QList<FileProviderRegistry::Entry> registered = FileProviderRegistry::read();
    const QStringList domains = catalogDomains();
    return std::any_of(registered.cbegin(), registered.cend(),
                       [&ours](const auto& entry) { return ours(entry.domain.identifier); }) ||
           std::any_of(domains.cbegin(), domains.cend(), ours);
}

}  // namespace

void AppModel::checkCatalog() {
    const QString path = Catalog::defaultURL();
    if (path.isEmpty()) {
        return;
    }
    // The catalog only holds what the drives hold: a file SQLite cannot read through would
    // leave search empty and the drives' folders failing for good, so it is moved aside for a
    // new one. A file that is no database at all is set aside before the start-up opens it.
    const CatalogFile::Inspection header = CatalogFile::inspect(path, false);
    if (header.verdict == CatalogFile::Inspection::Verdict::damaged && header.file) {
        qCWarning(lcModel, "the catalog is damaged: %s", qUtf8Printable(header.reason));
        settleCatalog(*header.file, CatalogFile::setAside(path, *header.file));
    }
    // Reading it through takes seconds for a large catalog: the drives mount and the window
    // draws meanwhile, and damage met before that ends is set aside as it is met.
    const auto checked = std::make_shared<QPromise<void>>();
    checked->start();
    catalogCheck_ = checked->future();
    runOffThread(
        this,
        [path] {
            // Only when a processor is idle: the start-up, the drives and the window go first.
            QThread::currentThread()->setPriority(QThread::IdlePriority);
            CatalogFile::Inspection found = CatalogFile::inspect(path);
            QThread::currentThread()->setPriority(QThread::NormalPriority);
            return found;
        },
        [this, path, checked](const CatalogFile::Inspection& found) {
            if (found.verdict == CatalogFile::Inspection::Verdict::damaged && found.file) {
                qCWarning(lcModel, "the catalog is damaged: %s", qUtf8Printable(found.reason));
                if (settleCatalog(*found.file, CatalogFile::setAside(path, *found.file))) {
                    refreshHealth();
                }
            } else if (found.verdict == CatalogFile::Inspection::Verdict::unknown) {
                qCWarning(lcModel, "the catalog could not be checked: %s",
                          qUtf8Printable(found.reason));
            }
            checked->finish();
        });
}

bool AppModel::settleCatalog(const CatalogFile::Identity& file,
                             const CatalogFile::SetAside& outcome) {
    if (outcome.aside) {
        qCWarning(lcModel, "the catalog was damaged; it was moved to %s and a new one made",
                  qUtf8Printable(*outcome.aside));
        Catalog::openDefault();
        QMetaObject::invokeMethod(this, &AppModel::checkCatalogRows, Qt::QueuedConnection);
    } else if (!outcome.failure.isEmpty() && damagedCatalog_ != file) {
        qCWarning(lcModel, "the damaged catalog could not be set aside: %s",
                  qUtf8Printable(outcome.failure));
    }
    std::optional<CatalogFile::Identity> damaged;
    if (!outcome.failure.isEmpty()) {
        damaged = file;
    }
    if (damaged == damagedCatalog_) {
        return false;
    }
    damagedCatalog_ = damaged;
    return true;
}

std::optional<QList<RuntimeConfig::Drive>> AppModel::recoverDriveList(const QString& location) {
    const bool missing = !QFileInfo::exists(location);
    const std::optional<QList<RuntimeConfig::Drive>> found = drivesFoundAgain();
    // A copy is kept and the file stays until the install writes the list over it: a start
    // cut short before then finds it as it was and finds the drives again.
    const std::optional<QString> aside =
        found && !missing ? AtomicFile::keepCopy(location) : std::nullopt;
    if (!found || (!missing && !aside)) {
        qCCritical(lcModel, "runtime.json %s; the service is left alone this run",
                   missing ? "is missing and the drives cannot be found again" : "does not read");
        setDrivesNotice((missing ? QStringLiteral("Your drive list %1 is missing and your drives "
                                                  "could not be found again, so no drives are "
                                                  "shown.")
                                 : QStringLiteral("Your drive list %1 could not be read, so no "
                                                  "drives are shown."))
                            .arg(DisplayPath::display(location, QDir::homePath())));
        return std::nullopt;
    }
    if (missing) {
        // Nothing anywhere names a drive: there was none to lose, and nothing to say.
        if (found->isEmpty()) {
            qCInfo(lcModel, "runtime.json is missing and no drive was set up");
            return found;
        }
        qCWarning(lcModel, "runtime.json is missing; %lld drive(s) found again",
                  qint64(found->size()));
        setDrivesNotice(
            QStringLiteral("Your drive list was missing, so your drives were found again."));
        return found;
    }
    qCWarning(lcModel,
              "runtime.json did not read; it was copied to %s and %lld drive(s) found again",
              qUtf8Printable(*aside), qint64(found->size()));
    setDrivesNotice(
        (found->isEmpty()
             ? QStringLiteral("Your drive list could not be read, so it was kept as %1; "
                              "no drive could be found again.")
             : QStringLiteral("Your drive list could not be read, so it was kept as %1 "
                              "and your drives were found again."))
            .arg(DisplayPath::display(*aside, QDir::homePath())));
    return found;
}

QCoro::Task<void> AppModel::bootstrap() {
    setBusy(true);
    DaemonPaths::migrateLegacyNames();
    checkCatalog();
    watchStorage();

    // The durable drive list. A file that is there but does not read, or that is missing
    // where drives were set up, would pass for an empty list: the drives are found again (a
    // copy of a file that does not read kept before the install writes it anew). When they
    // cannot be, installing would overwrite the list for good: this run leaves the service
    // alone. Only a list read from a sound file has anything forgotten for it (rows, domains,
    // grants): a drive goes only by the user's removal.
    const auto location = RuntimeConfig::defaultURL();
    const auto config = location ? RuntimeConfig::read(*location) : std::nullopt;
    std::optional<QList<RuntimeConfig::Drive>> recovered;
    bool drivesUnreadable = false;
    if (!config && location && (QFileInfo::exists(*location) || drivesWereSetUp())) {
        recovered = recoverDriveList(*location);
        drivesUnreadable = !recovered;
    }
    // A removal the last run could not finish is finished below: its drive is not listed again.
    const QList<DriveRemovals::Entry> removals = DriveRemovals::load();
    QSet<QString> removing;
    for (const DriveRemovals::Entry& removal : removals) {
        removing.insert(removal.drive.domainIdentifier);
    }
    QList<RuntimeConfig::Drive> listed =
        config ? config->drives : recovered.value_or(QList<RuntimeConfig::Drive>());
    listed.removeIf([&removing](const RuntimeConfig::Drive& drive) {
        return removing.contains(drive.domainIdentifier);
    });
    setDrives(std::move(listed));
    // What the drives' last runs left (how far each was indexed, when each was last checked)
    // shows at once, not only once the service has started.
    crawler_->restore(drives_);
    poller_->restore(drives_);
    // A catalog made anew since (set aside as damaged, or gone) lacks their rows.
    crawlsRestored_ = true;
    checkCatalogRows();

    // Desktop search follows the setting: indexed when on (and kept in step from now on),
    // emptied of the app's items when off. It needs only the drives and the catalog, so it is
    // done first: a search that started the app waits for it.
    if (spotlightEnabled()) {
        reindexSpotlight();
    } else {
        try {
            SpotlightIndexer::forgetEverything();
        } catch (const std::exception& error) {
            qCWarning(lcSearch, "could not clear the desktop search index: %s", error.what());
        }
    }
    emit spotlightCurrent();

    if (QCoreApplication::arguments().contains(QStringLiteral("--reset-domains"))) {
        co_await removeAllDomains();
    }
    const bool storeIdentity = Defaults::stringValue(identityKey) != extensionIdentity;
    if (storeIdentity) {
        co_await removeAllDomains();
        qCInfo(lcModel, "re-registering drives after the identifier change");
    }

    if (config) {
        co_await forgetUnlistedDrives(drives_, *crawler_, removing);
    }

    // The drives' secrets are kept encrypted from the start of the run on, before the service
    // reads them.
    noteConfigEncryption();
    // A list that was found again was written by an install before: it is written anew now.
    if ((Defaults::boolValue(onboardingKey) || recovered) && !drivesUnreadable) {
        co_await daemon_->install(drives_);
    }
    co_await loadProviders();

    QStringList registrationErrors;
    QList<RuntimeConfig::Drive> blocked;
    const QList<RuntimeConfig::Drive> drives = drives_;
    for (const RuntimeConfig::Drive& drive : drives) {
        try {
            co_await FileProviderManager::add(driveDomain(drive));
        } catch (const FileProviderManagerError& error) {
            registrationErrors.append(QStringLiteral("%1: %2 %3 \u2014 %4")
                                          .arg(drive.displayName, error.domain(),
                                               QString::number(error.code()), error.description()));
            if (error.domain() == FileProviderManagerError::fileErrorDomain &&
                error.code() == FileProviderManagerError::fileExists) {
                blocked.append(drive);
            }
            qCCritical(lcModel, "could not register %s: %s", qUtf8Printable(drive.displayName),
                       qUtf8Printable(error.description()));
        }
    }
    lastRegistrationErrors_ = registrationErrors;
    publish(blockedByStaleFolder_, std::move(blocked), &AppModel::blockedByStaleFolderChanged);
    if (storeIdentity && registrationErrors.isEmpty()) {
        Defaults::setValue(identityKey, extensionIdentity);
    }

    // A drive set up by an older copy over a folder no drive may show needs attention from
    // the first health on.
    if (daemon_->state().kind == DaemonController::State::Case::running) {
        for (const RuntimeConfig::Drive& drive : drives) {
            co_await checkDriveFolder(drive);
        }
    }
    co_await refreshHealth();

    poller_->start(drives_);
    transfers_->start(drives_);
    continueRebuild();
    watchDaemonState();
    loadAgentPermissions(config.has_value());
    loadAgentAudit();
    loadUndoJournal();
    if (!removals.isEmpty() && !drivesUnreadable) {
        co_await finishInterruptedRemovals(removals);
    }
    agentServer_->start(*this);
    // Writes and transfers that a crash cut short are settled without holding up the start.
    settleUnfinishedWrites();
    settleUnfinishedTransfers();

    setBusy(false);
}

}  // namespace zephrilon
