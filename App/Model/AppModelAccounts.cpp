// Accounts: adding a drive, and explaining a drive that does not list.

#include <QRegularExpression>
#include <algorithm>
#include <initializer_list>

#include "App/Engine/ChangePoller.h"
#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Engine/DriveDomain.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppError.h"
#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"
#include "App/Text/ErrorMapping.h"
#include "Platform/Core/Logging.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Rclone/FeaturedBackend.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

namespace {

// Why a creation that stopped at a question cannot go on: the form answers none of rclone's
// questions, and a browser sign-in (rclone's "config_is_local") is not built yet.
AppError unanswered(const Provider& provider, const RcloneClient::ConfigStep& step) {
    const QString question = step.option ? step.option->name.value_or(QString()) : QString();
    if (question == QLatin1String("config_is_local")) {
        return AppError::message(
            QStringLiteral("%1 needs a sign-in in your browser, which Zephrilon cannot do for it "
                           "yet.")
                .arg(FeaturedBackend::title(provider)));
    }
    return AppError::message(
        QStringLiteral("rclone asked \u201c%1\u201d, which this form cannot answer.")
            .arg(question));
}

bool asksAQuestion(const RcloneClient::ConfigStep& step) {
    return step.option.has_value() || !step.state.value_or(QString()).isEmpty();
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
                                       QMap<QString, QString> parameters) {
    setBusy(true);
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        setLastError(QStringLiteral("The background service is not running."));
        setBusy(false);
        co_return;
    }
    QStringList remotes;
    for (const RuntimeConfig::Drive& drive : std::as_const(drives_)) {
        remotes.append(drive.remote);
    }
    const QString name = remoteName(displayName, remotes);
    const RuntimeConfig::Drive drive{QStringLiteral("app.zephrilon.") + name, displayName,
                                     name + u':', provider.name};
    const auto fail = [this, &drive](const std::exception& error) {
        QList<RuntimeConfig::Drive> kept = drives_;
        kept.removeIf([&drive](const auto& listed) { return listed.remote == drive.remote; });
        setDrives(std::move(kept));
        setLastError(ErrorDescription::of(error));
        qCCritical(lcModel, "add account failed: %s", error.what());
        setBusy(false);
    };

    std::optional<AppError> refused;
    try {
        // Created as the service would create it for its own command line, but without asking:
        // a backend that needs an answer (a browser sign-in) stops at its first question.
        const RcloneClient::ConfigStep step =
            co_await client->beginConfig(name, provider.name, parameters);
        if (asksAQuestion(step)) {
            refused = unanswered(provider, step);
        }
    } catch (const std::exception& error) {
        fail(error);
        co_return;
    }
    if (refused) {
        // rclone wrote the remote before asking; without the answer it would never list.
        try {
            co_await client->deleteRemote(name);
        } catch (const std::exception& error) {
            qCWarning(lcModel, "could not delete the unfinished remote %s: %s",
                      qUtf8Printable(name), error.what());
        }
        fail(*refused);
        co_return;
    }

    setDrives(drives_ + QList<RuntimeConfig::Drive>{drive});
    ConfigEncryption::ensureEncrypted();
    co_await daemon_->install(drives_);
    try {
        co_await FileProviderManager::add(driveDomain(drive));
    } catch (const FileProviderManagerError& error) {
        fail(error);
        co_return;
    }
    co_await refreshHealth();
    // The new drive is watched from now on, not from the next start.
    poller_->start(drives_);
    transfers_->start(drives_);
    revealInFinder(drive);
    setBusy(false);
}

QCoro::Task<std::optional<AppModel::DriveIssue>> AppModel::firstListingFailure(
    RuntimeConfig::Drive drive) {
    const std::optional<RcloneClient> client = driveClient(drive);
    if (!client) {
        co_return std::nullopt;
    }
    std::optional<DriveIssue> issue;
    try {
        co_await client->list(QString());
    } catch (const std::exception& error) {
        issue = DriveIssue{explain(error, drive.backend), ErrorMapping::consoleURL(error)};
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
    if (mentions({"access_denied", "403"})) {
        return QStringLiteral(
            "Connected, but access was refused. If the OAuth app is still in "
            "Testing, set its publishing status to In production.");
    }
    if (mentions({"invalid_grant", "token"})) {
        return QStringLiteral("The sign-in has expired. Reconnect this drive.");
    }
    return QStringLiteral("Connected, but the first listing failed: ") +
           ErrorDescription::of(error);
}

}  // namespace zephrilon
