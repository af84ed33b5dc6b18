/*
 * Runs the edit-drive sheet. load() finds the drive by its domain identifier and starts
 * loadSettings(), which reads the remote's settings, moves secret names into storedSecrets_ and
 * fills the option fields. save() sends changes() through the write() coroutine. write() checks a
 * changed name, updates the settings, renames the drive only after a confirmed write, then emits
 * done(). When the write goes unanswered, the settings are re-read and a note is shown instead.
 * saving_, gone_, name_ and the model's busy flag together decide canSave.
 */
#include "App/Accounts/EditDriveViewModel.h"

#include <algorithm>

#include "App/Accounts/OptionPresentation.h"
#include "App/Model/AppModel.h"

namespace zephrilon {

namespace {

// Whether the setting of this name holds a secret: by the backend's option of that name, or,
// for a setting no option describes, by the name alone.
bool holdsSecret(const QString& name, const std::optional<Provider>& provider) {
    // The backend's own option decides first, matched by exact name.
    if (provider) {
        const auto found =
            std::find_if(provider->options.cbegin(), provider->options.cend(),
                         [&name](const Provider::Option& option) { return option.name == name; });
        if (found != provider->options.cend()) {
            return OptionPresentation::isSecret(*found);
        }
    }
    // An option carrying only the name lets isSecret judge the setting by its name alone.
    Provider::Option bare;
    bare.name = name;
    return OptionPresentation::isSecret(bare);
}

// Settings "Save" never sends: the backend, and a sign-in rclone keeps current itself.
bool neverSent(const QString& name) {
    // These two names are skipped in changes() even when a field holds them.
    return name == QLatin1String("type") || name == QLatin1String("token");
}

}  // namespace

EditDriveViewModel::EditDriveViewModel(QObject* parent)
    : ModelBoundViewModel(parent), fields_(new OptionFieldsModel(this)) {}

void EditDriveViewModel::modelReplaced(AppModel* app) {
    if (app) {
        // A busy model disables Save, so canSave must be re-read whenever the busy flag changes.
        connect(app, &AppModel::isBusyChanged, this, &EditDriveViewModel::canSaveChanged);
    }
    emit canSaveChanged();
}

void EditDriveViewModel::setDomainIdentifier(const QString& identifier) {
    if (domainIdentifier_ != identifier) {
        domainIdentifier_ = identifier;
        emit driveChanged();
    }
}

QString EditDriveViewModel::renameWarning() const {
    return QStringLiteral(
        "Renaming re-registers the drive with the system. Your files in the cloud are "
        "untouched, but anything downloaded to this computer becomes a placeholder again and "
        "the folder in the file manager is renamed.");
}

void EditDriveViewModel::setName(const QString& name) {
    if (name_ != name) {
        name_ = name;
        emit nameChanged();
        emit canSaveChanged();
    }
}

bool EditDriveViewModel::canSave() const {
    const AppModel* app = appModel();
    // Only emptiness is checked here; write() refuses a trimmed name the model rejects.
    return app && !app->isBusy() && !saving_ && !gone_ && !name_.isEmpty();
}

QMap<QString, QString> EditDriveViewModel::changes() const {
    QMap<QString, QString> changed;
    const QMap<QString, QString> filled = fields_->filledValues();
    // Only filled values are examined. Secrets were removed from settings_, so a typed secret has
    // no loaded value and is always sent. For example, a region loaded as "us-east-1" and edited
    // to "eu-west-1" is sent, while an unchanged region is not.
    for (auto it = filled.cbegin(); it != filled.cend(); ++it) {
        if (neverSent(it.key())) {
            continue;
        }
        const auto loaded = settings_.constFind(it.key());
        if (loaded == settings_.cend() || *loaded != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    return changed;
}

void EditDriveViewModel::load() {
    AppModel* app = appModel();
    // Without a model, loaded_ stays false, so a later call can try again.
    if (loaded_ || !app) {
        return;
    }
    const auto found = std::find_if(app->drives().cbegin(), app->drives().cend(),
                                    [this](const RuntimeConfig::Drive& drive) {
                                        return drive.domainIdentifier == domainIdentifier_;
                                    });
    // Set before the search result is checked, so a gone drive is not looked up again.
    loaded_ = true;
    if (found == app->drives().cend()) {
        gone_ = true;
        loading_ = false;
        emit loadingChanged();
        emit canSaveChanged();
        return;
    }
    drive_ = *found;
    emit driveChanged();
    setName(drive_.displayName);
    // setName runs first, so the name shows while the settings are still being read. The task is
    // not awaited.
    loadSettings();
}

QCoro::Task<bool> EditDriveViewModel::loadSettings() {
    const QPointer<EditDriveViewModel> self(this);
    const QPointer<AppModel> app(appModel());
    std::optional<Provider> provider;
    // The provider is found by exact backend type; with none, hasOptions stays false and no fields
    // are set.
    for (const Provider& candidate : app->providers()) {
        if (candidate.name == drive_.backend) {
            provider = candidate;
            break;
        }
    }
    // On the first load loading_ is still true, so again is false and an empty read is accepted. A
    // re-read after a save finds loading_ false.
    const bool again = !loading_;
    QMap<QString, QString> settings = co_await app->settings(drive_);
    // The sheet may have been destroyed while the read was pending.
    if (!self) {
        co_return false;
    }
    // Every remote has its type: nothing at all is a read that failed.
    if (again && settings.isEmpty()) {
        co_return false;
    }
    // The secrets' values stay out of the form and this object: only their names are kept.
    storedSecrets_.clear();
    for (auto it = settings.begin(); it != settings.end();) {
        // Every secret key is erased from the map, but only a non-empty one is recorded as stored.
        if (holdsSecret(it.key(), provider)) {
            if (!it.value().isEmpty()) {
                storedSecrets_.insert(it.key());
            }
            it = settings.erase(it);
        } else {
            ++it;
        }
    }
    settings_ = std::move(settings);
    hasOptions_ = provider.has_value();
    if (provider) {
        // The fields start from the non-secret settings as loaded.
        fields_->setProvider(*provider, settings_);
        fields_->setStoredSecrets(storedSecrets_);
    }
    loading_ = false;
    emit loadingChanged();
    co_return true;
}

void EditDriveViewModel::save() {
    if (!canSave()) {
        return;
    }
    write(drive_, changes(), name_);
}

QCoro::Task<void> EditDriveViewModel::write(RuntimeConfig::Drive drive,
                                            QMap<QString, QString> changes, QString name) {
    const QPointer<EditDriveViewModel> self(this);
    const QPointer<AppModel> app(appModel());
    // Clears the note left by a previous save.
    setNote(QString());
    // A name that cannot be given is refused before the settings change.
    if (name != drive.displayName) {
        if (const std::optional<QString> refusal =
                AppModel::fieldRefusal(AppModel::nameLabel, name.trimmed())) {
            setNote(*refusal);
            co_return;
        }
    }
    setSaving(true);
    // With nothing to change, the write counts as done, so a rename alone still goes ahead.
    AppModel::SettingsWrite saved = AppModel::SettingsWrite::written;
    if (!changes.isEmpty()) {
        saved = co_await app->updateAccount(drive, std::move(changes));
    }
    if (!self) {
        co_return;
    }
    // An unanswered write leaves the sheet open, and saving ends here.
    if (saved == AppModel::SettingsWrite::unknown) {
        // The form shows what the drive has now, not what was typed.
        bool read = false;
        // Without a model, read stays false and the second wording of the note is used.
        if (app) {
            read = co_await self->loadSettings();
        }
        if (!self) {
            co_return;
        }
        self->setNote(
            QStringLiteral("The background service did not answer in time, so the change may "
                           "not have been made. ") +
            (read ? QStringLiteral("The settings below are the drive's, read again.")
                  : QStringLiteral("The drive's settings could not be read again; open this "
                                   "sheet later to see them.")));
        self->setSaving(false);
        co_return;
    }
    // Settings that were refused leave the drive as it was, its name included.
    if (app && saved == AppModel::SettingsWrite::written && name != drive.displayName) {
        co_await app->renameDrive(std::move(drive), std::move(name));
    }
    if (self) {
        self->setSaving(false);
        // done() comes after the rename has returned.
        emit self->done();
    }
}

void EditDriveViewModel::setSaving(bool saving) {
    if (saving_ != saving) {
        saving_ = saving;
        emit savingChanged();
        emit canSaveChanged();
    }
}

void EditDriveViewModel::setNote(const QString& note) {
    if (note_ != note) {
        note_ = note;
        emit noteChanged();
    }
}

void EditDriveViewModel::cancel() {
    emit done();
}

}  // namespace zephrilon
