// Accounts: what a drive's settings may hold, and whether rclone keeps them as they were sent.

#include <algorithm>

#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"
#include "Platform/Core/Logging.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/UnsafeRequestError.h"

namespace zephrilon {

namespace {

// Turns a flaw into a sentence naming the field, e.g. label "Folder" with a tab gives "The Folder
// field cannot hold a tab."
QString flawSentence(const QString& label, UnsafeSettingError::Flaw flaw) {
    switch (flaw) {
        case UnsafeSettingError::Flaw::lineBreak:
            return QStringLiteral("The %1 field cannot hold a line break.").arg(label);
        case UnsafeSettingError::Flaw::tab:
            return QStringLiteral("The %1 field cannot hold a tab.").arg(label);
        case UnsafeSettingError::Flaw::controlCharacter:
            return QStringLiteral("The %1 field cannot hold a control character.").arg(label);
        case UnsafeSettingError::Flaw::quote:
            return QStringLiteral("The %1 field cannot begin with ` or three double quotes.")
                .arg(label);
    }
    // Reached only for a flaw value outside the four cases; the sentence is then empty.
    return QString();
}

}  // namespace

// The folder parameter of any backend, and the local backend's "remote" key, show as "Folder";
// every other key takes the title an option of that name alone would show.
QString AppModel::fieldLabel(const QString& backend, const QString& key) {
    if (key == folderParameter || (backend == localBackend && key == QLatin1String("remote"))) {
        return QStringLiteral("Folder");
    }
    Provider::Option option;
    option.name = key;
    return option.title();
}

// No flaw in the value gives no refusal.
std::optional<QString> AppModel::fieldRefusal(const QString& label, const QString& value) {
    if (const std::optional<UnsafeSettingError::Flaw> flaw = RcloneClient::settingFlaw(value)) {
        return flawSentence(label, *flaw);
    }
    return std::nullopt;
}

// Checks every parameter together; the refusal names the field of the key the error carries.
std::optional<QString> AppModel::settingsRefusal(const QString& backend,
                                                 const QMap<QString, QString>& parameters) {
    try {
        RcloneClient::checkSettings(parameters);
    } catch (const UnsafeSettingError& error) {
        return flawSentence(fieldLabel(backend, error.key()), error.flaw());
    }
    return std::nullopt;
}

// Reads the remote's settings back from rclone's configuration file and returns the label of a
// sent setting stored otherwise, or nothing when all match.
QCoro::Task<std::optional<QString>> AppModel::unkeptSetting(RcloneClient service, QString remote,
                                                            QString backend,
                                                            QMap<QString, QString> sent) {
    const RcloneClient::Parameters stored =
        co_await service.storedSettings(remote, DaemonPaths::rcloneConfigURL());
    // rclone keeps the secrets of its backends obscured: they never read back as sent.
    QStringList obscured;
    // The stored type picks the provider whose password options are skipped; with no provider of
    // that type, every sent setting is compared.
    const QString type = stored.value(QStringLiteral("type"));
    const QList<Provider> providers = co_await service.providers();
    const auto provider = std::find_if(providers.cbegin(), providers.cend(),
                                       [&type](const Provider& each) { return each.name == type; });
    if (provider != providers.cend()) {
        for (const Provider::Option& option : provider->options) {
            if (option.isPassword) {
                obscured.append(option.name);
            }
        }
    }
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        // A setting sent empty is one rclone may leave out.
        if (!obscured.contains(it.key()) && stored.value(it.key()) != it.value()) {
            qCWarning(lcModel, "the setting %s of %s reads back otherwise",
                      qUtf8Printable(it.key()), qUtf8Printable(remote));
            // The map is ordered by key, so the mismatch reported is the first in key order.
            co_return fieldLabel(backend, it.key());
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AppModel::takenBackUnlessKept(RuntimeConfig::Drive drive,
                                                                  RcloneClient service,
                                                                  QString backend,
                                                                  QMap<QString, QString> sent) {
    std::optional<QString> taken;
    try {
        // The drive's remote ends in a colon, which is dropped to give the remote's name, e.g.
        // "work:" becomes "work".
        if (const std::optional<QString> unkept =
                co_await unkeptSetting(service, drive.remote.chopped(1), backend, sent)) {
            taken = unkeptSentence.arg(*unkept);
        }
    } catch (const std::exception& error) {
        // A read-back that fails counts as not kept too: the drive is withdrawn all the same.
        taken = QStringLiteral("Could not connect: ") + ErrorDescription::of(error);
        qCCritical(lcModel, "the settings of a new drive could not be read back: %s", error.what());
    }
    // The drive is withdrawn for either reason; a result of nothing means it stays.
    if (taken) {
        co_await withdraw(drive, service);
    }
    co_return taken;
}

}  // namespace zephrilon
