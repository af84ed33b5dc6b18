// Accounts: adding a drive, and explaining a drive that does not list.

#include <qcoro/qcorofuture.h>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <initializer_list>

#include "App/Accounts/ConfigDialogue.h"
#include "App/Accounts/OAuthSignIn.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Engine/DriveDomain.h"
#include "App/Engine/DriveFolders.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"
#include "App/Model/DriveRemovals.h"
#include "App/Text/ErrorDescription.h"
#include "App/Text/ErrorMapping.h"
#include "Platform/Core/Logging.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/StorageIdentity.h"

namespace zephrilon {

namespace {

// How long the service has to say that it runs, after a call to a drive went unanswered.
constexpr std::chrono::seconds serviceAnswerLimit{3};

// Whether the service behind `client` answers within serviceAnswerLimit.
QCoro::Task<bool> serviceAnswers(RcloneClient client) {
    CancellationToken deadline;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [deadline] { deadline.cancel(); });
    timer.start(serviceAnswerLimit);
    try {
        co_await client.processId(deadline);
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

}  // namespace

QString AppModel::remoteName(const QString& displayName, const QStringList& existing) {
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9]+"));
    QString base = displayName.toLower().replace(outside, QStringLiteral("-"));
    while (base.startsWith(u'-')) {
        base.remove(0, 1);
    }
    while (base.endsWith(u'-')) {
        base.chop(1);
    }
    if (base.isEmpty()) {
        base = QStringLiteral("drive");
    }
    QString candidate = base;
    for (int suffix = 2; existing.contains(candidate + u':'); ++suffix) {
        candidate = base + u'-' + QString::number(suffix);
    }
    return candidate;
}

QCoro::Task<void> AppModel::addAccount(Provider provider, QString displayName,
                                       QMap<QString, QString> parameters, ProgressReport progress) {
    setBusy(true);
    const std::optional<QString> refusal = addRefusal(provider, displayName, parameters);
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (refusal || !client) {
        setLastError(refusal.value_or(QStringLiteral("The background service is not running.")));
        setBusy(false);
        co_return;
    }
    const std::optional<RuntimeConfig::Drive> fresh =
        co_await freshDrive(displayName, provider.name);
    if (!fresh) {
        co_return;
    }
    const RuntimeConfig::Drive drive = *fresh;
    const QString name = drive.remote.chopped(1);
    // rclone's own local backend has no folder of its own: it shows the service's working
    // folder. A Local Disk drive is an alias over the folder the user chose instead.
    QString type = provider.name;
    if (provider.name == localBackend) {
        type = QStringLiteral("alias");
        parameters = {{QStringLiteral("remote"), localFolder(parameters)}};
    }
    const auto fail = [this, &drive](const std::exception& error, const QString& lead) {
        unlist(drive);
        setLastError(lead + ErrorDescription::of(error));
        qCCritical(lcModel, "add account failed: %s", error.what());
        setBusy(false);
    };

    // rclone's catalogue gives every backend its prefix; a backend without one is named by its
    // type, as rclone itself does. Built before it is awaited: g++ 12 destroys temporaries of a
    // co_await expression badly.
    const ConfigDialogue::SignIn signIn = OAuthSignIn::forDialogue(
        provider.name, provider.prefix.isEmpty() ? provider.name : provider.prefix, parameters,
        QStringLiteral("Opening your browser to sign in\u2026"), progress);
    try {
        co_await ConfigDialogue::run(*client, name, type, parameters, signIn);
    } catch (const std::exception& error) {
        // A sign-in's own sentences read after it.
        fail(error, QStringLiteral("Could not connect: "));
        co_return;
    }
    // What rclone will read from its file at the next start is what the drive is: a setting it
    // would read otherwise takes the drive back.
    if (const std::optional<QString> taken =
            co_await takenBackUnlessKept(drive, *client, provider.name, parameters)) {
        setLastError(*taken);
        setBusy(false);
        co_return;
    }
    // An alias over another remote may still lead to a folder no drive may show.
    std::optional<QString> misplaced;
    try {
        misplaced = co_await folderRefusalOf(*client, drive.remote);
    } catch (const std::exception& error) {
        qCInfo(lcModel, "the folder of a new drive could not be checked: %s", error.what());
    }
    if (misplaced) {
        co_await withdraw(drive, *client);
        setLastError(*misplaced);
        setBusy(false);
        co_return;
    }

    if (const std::optional<AppError> refused = co_await enlist(drive)) {
        // Nothing stays of a drive the user is told was not added: not its remote and the
        // secrets in it, nor its place in the list that the next start would register again.
        co_await withdraw(drive, *client);
        fail(*refused, QString());
        co_return;
    }
    // A drive that cannot list is kept, needing attention with the check's advice; its folder
    // opens only when it lists.
    if (progress) {
        progress(QStringLiteral("Checking that the drive answers\u2026"));
    }
    const std::optional<DriveIssue> issue = co_await firstListingFailure(drive);
    if (!issue) {
        revealInFinder(drive);
    }
    setBusy(false);
}

std::optional<QString> AppModel::addRefusal(const Provider& provider, const QString& displayName,
                                            const QMap<QString, QString>& parameters) {
    if (displayName.trimmed().isEmpty()) {
        return QStringLiteral("Give the drive a name.");
    }
    if (std::optional<QString> refusal = fieldRefusal(nameLabel, displayName)) {
        return refusal;
    }
    if (std::optional<QString> refusal = settingsRefusal(provider.name, parameters)) {
        return refusal;
    }
    if (provider.name == localBackend && localFolder(parameters).isEmpty()) {
        return QStringLiteral("Choose the folder the drive shows.");
    }
    return folderSettingRefusal(provider.name, parameters);
}

std::optional<QString> AppModel::folderSettingRefusal(const QString& backend,
                                                      const QMap<QString, QString>& parameters) {
    QString folder;
    if (backend == localBackend) {
        folder = parameters.contains(folderParameter)
                     ? localFolder(parameters)
                     : parameters.value(QStringLiteral("remote")).trimmed();
    } else if (backend == QLatin1String("alias")) {
        folder = parameters.value(QStringLiteral("remote")).trimmed();
    }
    // An alias over another remote is followed through the service once it exists.
    if (!QDir::isAbsolutePath(folder)) {
        return std::nullopt;
    }
    return DriveFolders::refusal(folder);
}

std::optional<QString> AppModel::folderRefusal(const QString& domainIdentifier) const {
    const auto found = folderRefusals_.constFind(domainIdentifier);
    return found == folderRefusals_.cend() ? std::nullopt : std::optional(*found);
}

QCoro::Task<std::optional<QString>> AppModel::folderRefusalOf(RcloneClient service,
                                                              QString remote) {
    // Each folder a union or combine joins is judged; one that cannot be told is no refusal.
    const std::optional<QList<LocalFolder>> folders =
        co_await LocalFolder::of(std::move(service), std::move(remote), QString());
    for (const LocalFolder& local : folders.value_or(QList<LocalFolder>())) {
        if (std::optional<QString> refusal = DriveFolders::refusal(local.folder)) {
            co_return refusal;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<void> AppModel::checkDriveFolder(RuntimeConfig::Drive drive) {
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        co_return;
    }
    const QPointer<AppModel> self(this);
    std::optional<QString> refusal;
    try {
        refusal = co_await folderRefusalOf(*client, drive.remote);
    } catch (const std::exception& error) {
        qCInfo(lcModel, "the folder of %s could not be checked: %s",
               qUtf8Printable(drive.domainIdentifier), error.what());
        co_return;
    }
    if (self) {
        recordFolderRefusal(drive.domainIdentifier, std::move(refusal));
    }
}

QString AppModel::localFolder(const QMap<QString, QString>& parameters) {
    const QString folder = parameters.value(folderParameter).trimmed();
    return QDir::isAbsolutePath(folder) ? QDir::cleanPath(folder) : QString();
}

RuntimeConfig::Drive AppModel::newDrive(const QString& displayName, const QString& backend) const {
    QStringList remotes;
    for (const RuntimeConfig::Drive& listed : drives_) {
        remotes.append(listed.remote);
    }
    // A removal that could not finish is finished by the next start, which deletes its remote
    // and forgets all that bears its domain identifier: the name stays taken until then. (One
    // running now is waited for instead: freshDrive.)
    for (const DriveRemovals::Entry& removal : DriveRemovals::load()) {
        if (remoteDeletions(removal.drive.domainIdentifier).isEmpty()) {
            remotes.append(removal.drive.remote);
        }
    }
    const QString name = remoteName(displayName, remotes);
    return RuntimeConfig::Drive{domainPrefix + name, displayName, name + u':', backend};
}

QCoro::Task<std::optional<RuntimeConfig::Drive>> AppModel::freshDrive(QString displayName,
                                                                      QString backend) {
    const QPointer<AppModel> self(this);
    for (;;) {
        const RuntimeConfig::Drive drive = newDrive(displayName, backend);
        const QList<QFuture<void>> deletions = remoteDeletions(drive.domainIdentifier);
        if (deletions.isEmpty()) {
            co_return drive;
        }
        qCInfo(lcModel, "%s waits until the remote of the drive it replaces is deleted",
               qUtf8Printable(drive.domainIdentifier));
        for (const QFuture<void>& deletion : deletions) {
            co_await deletion;
            if (!self) {
                co_return std::nullopt;
            }
        }
        // (Drives listed meanwhile may have taken the name: it is chosen again.)
    }
}

QList<QFuture<void>> AppModel::remoteDeletions(const QString& domain) const {
    QList<QFuture<void>> running = remoteRemovals_.values(domain);
    running.removeIf([](const QFuture<void>& deletion) { return deletion.isFinished(); });
    return running;
}

std::shared_ptr<void> AppModel::holdRemoteName(const QString& domain) {
    auto deletion = std::make_shared<QPromise<void>>();
    deletion->start();
    remoteRemovals_.removeIf([](const std::pair<const QString&, QFuture<void>&>& held) {
        return held.second.isFinished();
    });
    remoteRemovals_.insert(domain, deletion->future());
    return std::shared_ptr<void>(nullptr, [deletion](void*) { deletion->finish(); });
}

void AppModel::unlist(const RuntimeConfig::Drive& drive) {
    QList<RuntimeConfig::Drive> kept = drives_;
    kept.removeIf([&drive](const auto& listed) { return listed.remote == drive.remote; });
    setDrives(std::move(kept));
}

QCoro::Task<std::optional<AppError>> AppModel::enlist(RuntimeConfig::Drive drive) {
    // A drive removed a moment ago under the same name had the same identifier: its rows must be
    // gone before this one's domain writes any.
    if (const auto removal = catalogRemovals_.constFind(drive.domainIdentifier);
        removal != catalogRemovals_.cend() && !removal->isFinished()) {
        qCInfo(lcModel, "%s waits until the rows of the drive it replaces are gone",
               qUtf8Printable(drive.domainIdentifier));
        const QFuture<void> rows = *removal;
        const QPointer<AppModel> self(this);
        co_await rows;
        if (!self) {
            co_return std::nullopt;
        }
    }
    // The new remote's secrets are in rclone's configuration now: the drive is kept only where
    // that file is encrypted.
    if (std::optional<QString> plain = keepConfigEncrypted(QStringLiteral("add the drive again"))) {
        co_return AppError::message(*plain);
    }
    setDrives(drives_ + QList<RuntimeConfig::Drive>{drive});
    // Nothing says yet that the new drive answers: it reads "Checking…" until its first
    // listing check ends.
    beginCheck(drive.domainIdentifier);
    emit driveAdded(drive.domainIdentifier);
    co_await daemon_->install(drives_);
    std::optional<AppError> refused;
    try {
        co_await FileProviderManager::add(driveDomain(drive));
    } catch (const FileProviderManagerError& error) {
        refused = AppError::message(error.description());
    }
    if (refused) {
        co_return refused;
    }
    co_await refreshHealth();
    // The new drive is watched from now on, not from the next start.
    poller_->start(drives_);
    transfers_->start(drives_);
    co_return std::nullopt;
}

std::optional<QString> AppModel::keepConfigEncrypted(const QString& retry) {
    const ConfigEncryption::State state = ConfigEncryption::ensureEncrypted();
    // (A file encrypted already stays so, whatever the secret store answers now: the service
    // writes it again under the key it read it with.)
    if (state.kind != ConfigEncryption::State::Case::failed ||
        ConfigEncryption::configFileIsEncrypted()) {
        publish(encryptionNotice_, std::optional<QString>(), &AppModel::encryptionNoticeChanged);
        return std::nullopt;
    }
    qCCritical(lcModel, "the drive configuration stays unencrypted: %s",
               qUtf8Printable(state.secretsReason.isEmpty() ? state.message : state.secretsReason));
    QString sentence;
    if (state.secretsStatus == Keychain::statusInteractionNotAllowed) {
        sentence = QStringLiteral("Your keyring is locked. Unlock it, then %1.").arg(retry);
    } else if (state.secretsStatus != 0 && Keychain::usesFileStore()) {
        sentence = QStringLiteral(
                       "Zephrilon cannot read the password that keeps your drive "
                       "settings encrypted (%1). Make that file readable to you, then "
                       "%2.")
                       .arg(state.secretsReason, retry);
    } else if (state.secretsStatus != 0) {
        sentence = QStringLiteral(
                       "Zephrilon cannot read the password that keeps your drive "
                       "settings encrypted from your keyring (%1). Unlock or repair "
                       "your keyring, then %2.")
                       .arg(state.secretsReason, retry);
    } else {
        sentence = QStringLiteral(
                       "Zephrilon could not encrypt your drive settings. Reinstall Zephrilon, "
                       "then %1.")
                       .arg(retry);
    }
    return sentence;
}

void AppModel::noteConfigEncryption() {
    // A file the service cannot read is named as such, not as secrets left unencrypted.
    if (!QFileInfo::exists(DaemonPaths::rcloneConfigURL()) ||
        (!ConfigEncryption::configFileIsEncrypted() && !ConfigEncryption::remotes())) {
        return;
    }
    const std::optional<QString> plain =
        keepConfigEncrypted(QStringLiteral("open Zephrilon again"));
    publish(encryptionNotice_,
            plain ? std::optional(QStringLiteral("Your drive sign-ins are stored unencrypted. ") +
                                  *plain)
                  : std::nullopt,
            &AppModel::encryptionNoticeChanged);
}

QCoro::Task<std::optional<AppModel::DriveIssue>> AppModel::firstListingFailure(
    RuntimeConfig::Drive drive) {
    const std::optional<RcloneClient> client = driveClient(drive);
    if (!client) {
        // Nothing to check with: a new drive reads as it would have before.
        relist(drive.domainIdentifier, [&] { checking_.remove(drive.domainIdentifier); });
        co_return std::nullopt;
    }
    const quint64 check = ++listingChecks_[drive.domainIdentifier];
    beginCheck(drive.domainIdentifier);
    const QPointer<AppModel> self(this);
    std::exception_ptr failure;
    try {
        co_await client->list(QString());
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<DriveIssue> issue;
    bool silent = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            issue = DriveIssue{explain(error, drive.backend), ErrorMapping::consoleURL(error)};
            silent = ErrorDescription::isSilence(error);
        }
    }
    // Silence past the limit from a service that answers otherwise is the drive's.
    if (silent) {
        if (co_await serviceAnswers(*client)) {
            issue = DriveIssue{QStringLiteral("The drive could not be listed. The drive did not "
                                              "answer in time."),
                               std::nullopt};
        }
    }
    if (!self) {
        co_return issue;
    }
    // Its settings may have moved it onto a folder no drive may show, or off one. (A drive
    // that does not list keeps what was known: the service may not answer.)
    if (!issue) {
        co_await checkDriveFolder(drive);
        if (!self) {
            co_return issue;
        }
    }
    // A check started later has the last word, whichever ends first.
    if (listingChecks_.value(drive.domainIdentifier) == check) {
        recordListing(drive.domainIdentifier, issue);
        poller_->noteChecked(drive.domainIdentifier);
    }
    if (!issue) {
        co_await poller_->poll(drive);
    }
    co_return issue;
}

QString AppModel::explain(const std::exception& error, const QString& backend) {
    const QString text = QString::fromUtf8(error.what());
    const auto mentions = [&text](std::initializer_list<const char*> keywords) {
        return std::any_of(keywords.begin(), keywords.end(), [&text](const char* keyword) {
            return text.contains(QLatin1String(keyword));
        });
    };
    if (mentions({"SERVICE_DISABLED", "accessNotConfigured"})) {
        const QString service =
            backend == QLatin1String("drive") ? QStringLiteral("Google Drive") : backend;
        return QStringLiteral(
                   "Connected, but the %1 API is not enabled for that Google Cloud "
                   "project. Open the project's API library, enable it, then try "
                   "again \u2014 Google can take a few minutes to apply it.")
            .arg(service);
    }
    // A server that refused the user name and password: rclone's words go to the log only.
    if (ErrorDescription::isRefusedSignIn(text)) {
        qCInfo(lcModel, "the drive refused the sign-in: %s", qUtf8Printable(text));
        return ErrorDescription::refusedSignIn();
    }
    // A status of 403, not a number that holds those digits (a port, a size).
    static const QRegularExpression forbidden(QStringLiteral("(?<![0-9.:])403(?![0-9])"));
    if (mentions({"access_denied"}) || text.contains(forbidden)) {
        return QStringLiteral(
            "Connected, but access was refused. If the OAuth app is still in "
            "Testing, set its publishing status to In production.");
    }
    if (mentions({"invalid_grant", "token"})) {
        return QStringLiteral("The sign-in has expired. Reconnect this drive.");
    }
    // Nothing here says that the drive was reached: the reason says how far it got.
    return QStringLiteral("The drive could not be listed. ") + ErrorDescription::of(error);
}

}  // namespace zephrilon
