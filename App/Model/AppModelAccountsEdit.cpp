// Accounts: reading and changing a drive's settings, renaming and removing drives, and adding
// encrypted drives.

#include <qcoro/qcorofuture.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <utility>

#include "App/Agent/AgentFiles.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/CrawlService.h"
#include "App/Engine/CryptKeys.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Engine/DriveDomain.h"
#include "App/Engine/SpotlightIndexer.h"
#include "App/Model/AppModel.h"
#include "App/Text/DisplayPath.h"
#include "App/Text/ErrorDescription.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/OffThread.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon {

namespace {

// The rclone remote of a drive: its `remote` without the ":".
QString remoteOf(const RuntimeConfig::Drive& drive) {
    QString name = drive.remote;
    if (name.endsWith(u':')) {
        name.chop(1);
    }
    return name;
}

QCoro::Task<void> removeDomain(RuntimeConfig::Drive drive) {
    try {
        co_await FileProviderManager::remove(driveDomain(drive));
    } catch (const FileProviderManagerError& error) {
        qCWarning(lcModel, "could not remove the domain of %s: %s",
                  qUtf8Printable(drive.domainIdentifier), qUtf8Printable(error.description()));
    }
}

// Deletes the remote; a failure is only logged.
QCoro::Task<void> deleteRemote(const RcloneClient& client, QString name) {
    try {
        co_await client.deleteRemote(name);
    } catch (const std::exception& error) {
        qCWarning(lcModel, "could not delete the remote %s: %s", qUtf8Printable(name),
                  error.what());
    }
}

// The settings of an encrypted drive that decide how the files it holds read, and among them
// the secrets (rclone keeps them obscured).
const QStringList cryptKeySettings{QStringLiteral("remote"),
                                   QStringLiteral("password"),
                                   QStringLiteral("password2"),
                                   QStringLiteral("filename_encryption"),
                                   QStringLiteral("directory_name_encryption"),
                                   QStringLiteral("filename_encoding"),
                                   QStringLiteral("suffix"),
                                   QStringLiteral("no_data_encryption")};
const QStringList cryptSecrets{QStringLiteral("password"), QStringLiteral("password2")};

// The folder an encrypted drive lives in: without spaces and "/" at either end.
QString trimmedFolder(const QString& folder) {
    qsizetype start = 0;
    qsizetype end = folder.size();
    const auto trimmed = [](QChar character) { return character == u' ' || character == u'/'; };
    while (start < end && trimmed(folder[start])) {
        ++start;
    }
    while (end > start && trimmed(folder[end - 1])) {
        --end;
    }
    return folder.mid(start, end - start);
}

// How long the service has to tell which drives are built on one being removed.
constexpr std::chrono::seconds builtOnAnswerLimit{15};

// The names of the remotes a setting's value names as "name:path" (a wrapper's "remote", a
// union's or combine's "upstreams", whose entries may be quoted or start "folder=").
QSet<QString> remotesNamedIn(const QString& value) {
    static const QRegularExpression named(QStringLiteral("(?:^|[\\s=\"])([^\\s=\":/,]+):"));
    QSet<QString> names;
    for (auto match = named.globalMatch(value); match.hasNext();) {
        names.insert(match.next().captured(1));
    }
    return names;
}

// Gives the settings among `changed` their values of `before` again (an empty one those that
// were not set), secrets as rclone kept them; a failure is only logged.
QCoro::Task<void> putBack(const RcloneClient& client, QString name, RcloneClient::Parameters before,
                          RcloneClient::Parameters changed) {
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        it.value() = before.value(it.key());
    }
    try {
        co_await client.updateRemoteObscured(name, changed);
    } catch (const std::exception& error) {
        qCWarning(lcModel, "could not put back the settings of %s: %s", qUtf8Printable(name),
                  error.what());
    }
}

// Forgets a removed drive's rows in the catalog, the name index's included, in one
// transaction. A large drive takes seconds, so this runs on a pool thread over a connection of
// its own; the future finishes when the rows are gone (or the deletion failed, which is logged).
QFuture<void> removeCatalogRows(const QString& domain) {
    const QString path = Catalog::defaultURL();
    if (path.isEmpty()) {
        return QtFuture::makeReadyFuture();
    }
    return startOffThread([path, domain] {
        try {
            Catalog(path).removeDomain(domain);
        } catch (const std::exception& error) {
            qCWarning(lcModel, "could not remove the catalog rows of %s: %s",
                      qUtf8Printable(domain), error.what());
        }
    });
}

}  // namespace

QCoro::Task<QMap<QString, QString>> AppModel::settings(RuntimeConfig::Drive drive) {
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        co_return QMap<QString, QString>();
    }
    try {
        co_return co_await client->remoteSettings(remoteOf(drive));
    } catch (const std::exception&) {
        co_return QMap<QString, QString>();
    }
}

QCoro::Task<AppModel::SettingsWrite> AppModel::updateAccount(RuntimeConfig::Drive drive,
                                                             QMap<QString, QString> parameters) {
    setBusy(true);
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        setBusy(false);
        co_return SettingsWrite::notWritten;
    }
    // "type" would turn the remote into another backend, and a "token" sent back could
    // overwrite the one rclone has refreshed since it was read.
    parameters.remove(QStringLiteral("type"));
    parameters.remove(QStringLiteral("token"));
    std::optional<QString> refusal = settingsRefusal(drive.backend, parameters);
    if (!refusal) {
        refusal = folderSettingRefusal(drive.backend, parameters);
    }
    if (refusal) {
        setLastError(*refusal);
        setBusy(false);
        co_return SettingsWrite::notWritten;
    }
    // New secrets go only into a configuration that is encrypted.
    if (const std::optional<QString> plain =
            keepConfigEncrypted(QStringLiteral("save the settings again"))) {
        setLastError(*plain);
        setBusy(false);
        co_return SettingsWrite::notWritten;
    }
    const bool rekeyed =
        drive.backend == QLatin1String("crypt") &&
        std::any_of(parameters.keyBegin(), parameters.keyEnd(),
                    [](const QString& key) { return cryptKeySettings.contains(key); });
    SettingsWrite outcome = SettingsWrite::notWritten;
    std::exception_ptr failure;
    RcloneClient::Parameters before;
    try {
        // rclone does not encrypt anew: files written with the old settings would no longer
        // read, and the drive would look empty.
        bool opens = true;
        if (rekeyed) {
            opens = co_await opensExistingFiles(*client, drive, parameters);
        }
        if (opens) {
            before = co_await client->remoteSettings(remoteOf(drive));
            co_await client->updateRemote(remoteOf(drive), parameters);
            outcome = SettingsWrite::written;
            if (const std::optional<QString> unkept =
                    co_await unkeptSetting(*client, remoteOf(drive), drive.backend, parameters)) {
                co_await putBack(*client, remoteOf(drive), before, parameters);
                outcome = SettingsWrite::notWritten;
                setLastError(QStringLiteral(
                                 "Nothing was changed: the %1 field did not stay as it was typed.")
                                 .arg(*unkept));
            }
        } else {
            setLastError(
                QStringLiteral("These settings do not open the files already on %1, so nothing "
                               "was changed. An encrypted drive's files open only with the "
                               "password, salt and folder they were written with.")
                    .arg(drive.displayName));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            // The service may have written them after all; the caller reads them again.
            if (ErrorDescription::isSilence(error)) {
                outcome = SettingsWrite::unknown;
            } else {
                setLastError(ErrorDescription::of(error));
            }
        }
    }
    const auto target = parameters.constFind(QStringLiteral("remote"));
    if (outcome != SettingsWrite::notWritten && target != parameters.cend() &&
        *target != before.value(QStringLiteral("remote"))) {
        co_await forgetAliasTarget(drive);
    }
    if (outcome != SettingsWrite::notWritten) {
        // The new settings may mend a drive that did not list, or break one that did. The check
        // runs on by itself: a drive out of reach can take a minute to say so.
        firstListingFailure(drive);
    }
    setBusy(false);
    co_return outcome;
}

QCoro::Task<bool> AppModel::opensExistingFiles(RcloneClient service, RuntimeConfig::Drive drive,
                                               QMap<QString, QString> changes) {
    const RcloneClient current(service.baseURL(), drive.remote, service.username(),
                               service.password());
    RcloneClient::Parameters settings = co_await service.remoteSettings(remoteOf(drive));
    settings.remove(QStringLiteral("type"));
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        QString value = it.value();
        if (cryptSecrets.contains(it.key()) && !value.isEmpty()) {
            value = co_await service.obscure(value);
        }
        settings.insert(it.key(), value);
    }
    const QString probe =
        QStringLiteral("zephrilon-check-") + QUuid::createUuid().toString(QUuid::Id128);
    co_await service.createRemoteObscured(probe, QStringLiteral("crypt"), settings);
    bool opens = false;
    std::exception_ptr failure;
    try {
        opens = co_await CryptKeys::readsAlike(
            current,
            RcloneClient(service.baseURL(), probe + u':', service.username(), service.password()));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await deleteRemote(service, probe);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return opens;
}

QCoro::Task<void> AppModel::renameDrive(RuntimeConfig::Drive drive, QString to) {
    const QString name = to.trimmed();
    if (name.isEmpty() || name == drive.displayName) {
        co_return;
    }
    if (const std::optional<QString> refusal = fieldRefusal(nameLabel, name)) {
        setLastError(*refusal);
        co_return;
    }
    setBusy(true);
    RuntimeConfig::Drive renamed = drive;
    renamed.displayName = name;
    QList<RuntimeConfig::Drive> drives = drives_;
    for (RuntimeConfig::Drive& listed : drives) {
        if (listed.domainIdentifier == drive.domainIdentifier) {
            listed = renamed;
            break;
        }
    }
    setDrives(std::move(drives));
    co_await daemon_->install(drives_);

    // The domain moves to the new name with its host's files: what is not sent yet goes on.
    bool added = false;
    try {
        co_await FileProviderManager::add(driveDomain(renamed));
        added = true;
    } catch (const FileProviderManagerError& error) {
        setLastError(ErrorDescription::of(error));
    }
    if (added) {
        co_await refreshHealth();
        poller_->start(drives_);
    }
    setBusy(false);
}

QString AppModel::keptContentFolder(const RuntimeConfig::Drive& drive) {
    QString name = drive.displayName;
    name.replace(u'/', u'-');
    name.remove(QChar(0));
    return Paths::join(Paths::supportFolder(),
                       QStringLiteral("Recovered content/%1 %2")
                           .arg(name, QDateTime::currentDateTime().toString(
                                          QStringLiteral("yyyy-MM-dd hh.mm.ss"))));
}

QString AppModel::unsentContentWarning(const RuntimeConfig::Drive& drive) {
    const FileProviderManager::PendingContent pending =
        FileProviderManager::pendingContent(drive.domainIdentifier);
    QStringList sentences;
    if (pending.unsentChanges == 1) {
        sentences.append(
            QStringLiteral("1 change has not reached this drive yet; removing it "
                           "deletes the change."));
    } else if (pending.unsentChanges > 1) {
        sentences.append(QStringLiteral("%1 changes have not reached this drive yet; removing "
                                        "it deletes them.")
                             .arg(pending.unsentChanges));
    }
    if (pending.recoveredContent) {
        sentences.append(
            QStringLiteral("This drive holds recovered content; removing it "
                           "deletes that too."));
    }
    return sentences.join(u' ');
}

QCoro::Task<QList<RuntimeConfig::Drive>> AppModel::drivesBuiltOn(RuntimeConfig::Drive drive) {
    QList<RuntimeConfig::Drive> found;
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        co_return found;
    }
    const QPointer<AppModel> self(this);
    // A service that does not answer holds the removal up for a while only.
    CancellationToken deadline;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [deadline] { deadline.cancel(); });
    timer.start(builtOnAnswerLimit);
    // What each other listed drive is built on, read once.
    QList<std::pair<RuntimeConfig::Drive, QSet<QString>>> others;
    try {
        const QList<RuntimeConfig::Drive> listed = drives_;
        for (const RuntimeConfig::Drive& other : listed) {
            if (other.remote == drive.remote) {
                continue;
            }
            const RcloneClient::Parameters settings =
                co_await client->remoteSettings(remoteOf(other), deadline);
            others.append({other, remotesNamedIn(settings.value(QStringLiteral("remote")) + u' ' +
                                                 settings.value(QStringLiteral("upstreams")))});
        }
    } catch (const std::exception& error) {
        qCWarning(lcModel, "could not tell which drives are built on %s: %s",
                  qUtf8Printable(drive.domainIdentifier), error.what());
        co_return found;
    }
    if (!self) {
        co_return found;
    }
    // Level by level: those over the drive, then those over them.
    QStringList beneath{remoteOf(drive)};
    for (qsizetype next = 0; next < beneath.size(); ++next) {
        for (const auto& [other, over] : std::as_const(others)) {
            if (over.contains(beneath[next]) && !beneath.contains(remoteOf(other))) {
                beneath.append(remoteOf(other));
                found.append(other);
            }
        }
    }
    co_return found;
}

QString AppModel::builtOnWarning(const QList<RuntimeConfig::Drive>& drives) {
    if (drives.isEmpty()) {
        return QString();
    }
    QStringList names;
    for (const RuntimeConfig::Drive& drive : drives) {
        names.append(drive.displayName);
    }
    const QString listed = QLocale(QLocale::English).createSeparatedList(names);
    return names.size() == 1
               ? QStringLiteral("%1 is built on this drive and is removed with it.").arg(listed)
               : QStringLiteral("%1 are built on this drive and are removed with it.").arg(listed);
}

QCoro::Task<void> AppModel::removeAccount(RuntimeConfig::Drive drive, UnsentContent unsent) {
    setBusy(true);
    const QPointer<AppModel> self(this);
    const QList<RuntimeConfig::Drive> wrappers = co_await drivesBuiltOn(drive);
    // The farthest first: none is left over a drive that is gone.
    for (auto wrapper = wrappers.crbegin(); self && wrapper != wrappers.crend(); ++wrapper) {
        qCInfo(lcModel, "removing %s, built on %s", qUtf8Printable(wrapper->domainIdentifier),
               qUtf8Printable(drive.domainIdentifier));
        co_await removeOneAccount(*wrapper, UnsentContent::keepAside);
        setBusy(true);
    }
    if (self) {
        co_await removeOneAccount(drive, unsent);
    }
}

QCoro::Task<void> AppModel::removeOneAccount(RuntimeConfig::Drive drive, UnsentContent unsent) {
    setBusy(true);
    const QString domain = drive.domainIdentifier;
    // From here on the removal is finished, by this run or the next start: the drive is never
    // left half there (listed without its account, or its account without its drive).
    const DriveRemovals::Entry removal{drive, unsent == UnsentContent::keepAside};
    if (!DriveRemovals::record(removal)) {
        setLastError(QStringLiteral("%1 was not removed: Zephrilon cannot save its settings.")
                         .arg(drive.displayName));
        setBusy(false);
        co_return;
    }
    if (stopsRemovalAt(QStringLiteral("recorded"))) {
        co_return;
    }

    // Its host stops first: nothing it holds is sent while the rest goes.
    co_await removeDomain(drive);
    if (stopsRemovalAt(QStringLiteral("unmounted"))) {
        co_return;
    }

    std::shared_ptr<void> nameHeld = holdRemoteName(domain);
    QList<RuntimeConfig::Drive> kept = drives_;
    kept.removeIf([&domain](const RuntimeConfig::Drive& listed) {
        return listed.domainIdentifier == domain;
    });
    setDrives(std::move(kept));
    co_await daemon_->install(drives_);
    if (stopsRemovalAt(QStringLiteral("unlisted"))) {
        co_return;
    }

    const QPointer<AppModel> self(this);
    const std::optional<QFuture<void>> rows = co_await finishRemoval(removal, std::move(nameHeld));
    if (!self || !rows) {
        co_return;
    }
    co_await refreshHealth();
    co_await *rows;
    if (!self) {
        co_return;
    }
    // (A later removal of a drive of the same name may have put its own deletion there.)
    if (const auto latest = catalogRemovals_.constFind(domain);
        latest != catalogRemovals_.cend() && latest->isFinished()) {
        catalogRemovals_.erase(latest);
    }
    setBusy(false);
}

QCoro::Task<std::optional<QFuture<void>>> AppModel::finishRemoval(DriveRemovals::Entry removal,
                                                                  std::shared_ptr<void> nameHeld) {
    const RuntimeConfig::Drive drive = removal.drive;
    const QString domain = drive.domainIdentifier;
    if (!nameHeld) {
        nameHeld = holdRemoteName(domain);
    }
    // (Done already unless this finishes a removal cut short.)
    co_await removeDomain(drive);
    bool filesGone = false;
    const QString keptIn = keptContentFolder(drive);
    const bool keeping =
        removal.keepUnsent && !FileProviderManager::pendingContent(domain).isEmpty();
    try {
        FileProviderManager::deleteFiles(domain,
                                         removal.keepUnsent ? std::optional(keptIn) : std::nullopt);
        filesGone = true;
        if (keeping && QFileInfo(keptIn).isDir()) {
            publish(
                removalKept_,
                std::optional<KeptContent>(
                    {QStringLiteral("What %1 had not sent yet was kept in %2.")
                         .arg(drive.displayName, DisplayPath::display(keptIn, QDir::homePath())),
                     keptIn}),
                &AppModel::keptContentChanged);
        }
    } catch (const FileProviderManagerError& error) {
        qCWarning(lcModel, "kept the files of %s: %s", qUtf8Printable(domain),
                  qUtf8Printable(error.description()));
        setLastError(error.description());
    }
    if (stopsRemovalAt(QStringLiteral("files"))) {
        co_return std::nullopt;
    }
    bool remoteGone = false;
    if (const std::optional<RcloneClient> client = serviceClient(QString())) {
        try {
            co_await client->deleteRemote(remoteOf(drive));
            remoteGone = true;
            co_await forgetAliasTarget(drive);
        } catch (const std::exception& error) {
            qCWarning(lcModel, "could not delete the remote %s: %s",
                      qUtf8Printable(remoteOf(drive)), error.what());
        }
    }
    nameHeld.reset();
    if (stopsRemovalAt(QStringLiteral("remote"))) {
        co_return std::nullopt;
    }

    // What is keyed by the domain identifier goes with the drive: a drive added later under
    // the same name gets the same identifier, and must not inherit its grant, its crawl, its
    // search items or undo entries that would act on its files.
    crawler_->forget(domain);
    poller_->forget(domain);
    const QFuture<void> rows = removeCatalogRows(domain);
    catalogRemovals_.insert(domain, rows);
    if (QFileInfo::exists(SearchableIndex::defaultPath())) {
        try {
            SpotlightIndexer::forgetDrive(domain);
        } catch (const std::exception& error) {
            qCWarning(lcSearch, "could not remove %s from desktop search: %s",
                      qUtf8Printable(domain), error.what());
        }
    }
    if (agentPermissions_.grants.contains(domain)) {
        AgentPermissions permissions = agentPermissions_;
        permissions.grants.remove(domain);
        setAgentPermissions(std::move(permissions));
    }
    forgetUndoEntries(domain);
    if (stopsRemovalAt(QStringLiteral("forgotten"))) {
        co_return std::nullopt;
    }
    if (filesGone && remoteGone) {
        DriveRemovals::remove(domain);
    }
    co_return rows;
}

QCoro::Task<void> AppModel::finishInterruptedRemovals(QList<DriveRemovals::Entry> removals) {
    for (const DriveRemovals::Entry& removal : removals) {
        qCInfo(lcModel, "finishing the removal of %s",
               qUtf8Printable(removal.drive.domainIdentifier));
        const QPointer<AppModel> self(this);
        co_await finishRemoval(removal);
        if (!self) {
            co_return;
        }
    }
}

QCoro::Task<void> AppModel::withdraw(RuntimeConfig::Drive drive, RcloneClient client) {
    const bool listed = std::any_of(drives_.cbegin(), drives_.cend(),
                                    [&](const auto& each) { return each.remote == drive.remote; });
    const std::shared_ptr<void> nameHeld = holdRemoteName(drive.domainIdentifier);
    unlist(drive);
    co_await removeDomain(drive);
    FileProviderManager::deleteFiles(drive.domainIdentifier, std::nullopt);
    if (listed) {
        co_await daemon_->install(drives_);
    }
    co_await deleteRemote(client, remoteOf(drive));
    co_await forgetAliasTarget(drive);
}

QCoro::Task<void> AppModel::forgetAliasTarget(RuntimeConfig::Drive drive) {
    if (drive.backend == QLatin1String("alias") || drive.backend == localBackend) {
        qCInfo(lcModel, "restarting the service: the remote of %s changed",
               qUtf8Printable(drive.domainIdentifier));
        const QPointer<AppModel> self(this);
        co_await daemon_->restart(drives_);
        // What was checked while it restarted is checked again: every drive is polled at once,
        // as a poll that found it out of reach meanwhile would keep it so until the next.
        if (self) {
            poller_->start(drives_);
            co_await refreshHealth();
        }
    }
}

void AppModel::forgetUndoEntries(const QString& domain) {
    UndoJournal journal = undoJournal_;
    const auto concerns = [&domain](const UndoEntry& entry) {
        return entry.driveDomain == domain || entry.sourceDomain == domain;
    };
    const auto backups = AgentFiles::path(QLatin1String(UndoJournal::backupFolderName));
    for (const UndoEntry& entry : std::as_const(journal.entries)) {
        if (concerns(entry) && entry.backupFile && backups) {
            QFile::remove(*backups + u'/' + *entry.backupFile);
        }
    }
    if (journal.entries.removeIf(concerns) > 0) {
        setUndoJournal(std::move(journal));
        persistUndoJournal();
    }
}

QCoro::Task<void> AppModel::addEncryptedDrive(RuntimeConfig::Drive base, QString folder,
                                              QString displayName, QString passphrase,
                                              bool encryptFilenames) {
    setBusy(true);
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        setLastError(QStringLiteral("The background service is not running."));
        setBusy(false);
        co_return;
    }
    const QString place = trimmedFolder(folder);
    std::optional<QString> refusal;
    if (place.isEmpty()) {
        refusal = QStringLiteral("Choose a folder to encrypt into.");
    }
    for (const auto& [label, value] :
         {std::pair{QStringLiteral("Folder"), place}, std::pair{nameLabel, displayName},
          std::pair{QStringLiteral("Passphrase"), passphrase}}) {
        if (!refusal) {
            refusal = fieldRefusal(label, value);
        }
    }
    if (refusal) {
        setLastError(*refusal);
        setBusy(false);
        co_return;
    }
    const std::optional<RuntimeConfig::Drive> fresh =
        co_await freshDrive(displayName, QStringLiteral("crypt"));
    if (!fresh) {
        co_return;
    }
    const RuntimeConfig::Drive drive = *fresh;
    const QString name = remoteOf(drive);
    const RcloneClient::Parameters parameters{
        {QStringLiteral("remote"), RcloneClient::join(base.remote, place)},
        {QStringLiteral("password"), passphrase},
        {QStringLiteral("filename_encryption"),
         encryptFilenames ? QStringLiteral("standard") : QStringLiteral("off")},
        {QStringLiteral("directory_name_encryption"),
         encryptFilenames ? QStringLiteral("true") : QStringLiteral("false")},
    };

    // The first failure is the one reported; the remote goes again in case rclone kept it.
    std::optional<QString> failure;
    std::string reason;
    try {
        co_await client->createRemote(name, QStringLiteral("crypt"), parameters);
    } catch (const std::exception& error) {
        failure = ErrorDescription::of(error);
        reason = error.what();
    }
    // A folder that already holds files takes only the settings that open them: new files would
    // mix in under other keys, and the drive would show what it holds as missing.
    if (!failure) {
        try {
            const RcloneClient storage(client->baseURL(),
                                       parameters.value(QStringLiteral("remote")),
                                       client->username(), client->password());
            const RcloneClient tried(client->baseURL(), drive.remote, client->username(),
                                     client->password());
            if (!co_await CryptKeys::opensFolder(storage, tried)) {
                failure = QStringLiteral(
                    "This passphrase does not open the files already in that folder.");
                reason = "the passphrase does not open the folder's files";
            }
        } catch (const std::exception& error) {
            failure = ErrorDescription::of(error);
            reason = error.what();
        }
    }
    if (!failure) {
        try {
            if (const std::optional<QString> unkept =
                    co_await unkeptSetting(*client, name, drive.backend, parameters)) {
                failure = unkeptSentence.arg(*unkept);
                reason = "a setting did not stay as it was sent";
            }
        } catch (const std::exception& error) {
            failure = ErrorDescription::of(error);
            reason = error.what();
        }
    }
    if (!failure) {
        // The folder is made now: a drive whose top cannot be listed takes no files.
        try {
            if (const std::optional<RcloneClient> crypt = serviceClient(drive.remote)) {
                co_await crypt->makeDirectory(QString());
            }
        } catch (const std::exception& error) {
            qCWarning(lcModel, "could not make the folder of %s: %s", qUtf8Printable(drive.remote),
                      error.what());
        }
        if (const std::optional<AppError> refused = co_await enlist(drive)) {
            failure = ErrorDescription::of(*refused);
            reason = refused->what();
        }
    }
    if (failure) {
        co_await withdraw(drive, *client);
        setLastError(*failure);
        qCCritical(lcModel, "add encrypted drive failed: %s", reason.c_str());
        setBusy(false);
        co_return;
    }
    // Like every new drive, it is checked before its folder opens.
    if (!co_await firstListingFailure(drive)) {
        revealInFinder(drive);
    }
    setBusy(false);
}

}  // namespace zephrilon
