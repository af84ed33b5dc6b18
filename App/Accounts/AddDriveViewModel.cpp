/*
 * Runs the two-step add-a-drive sheet on top of the bound AppModel. The provider catalogue,
 * filtered by search_, becomes the backends rows. choose() moves to the second step by setting
 * selected_, resetting the name and folder, and loading the option fields and setup guide. add()
 * checks canAdd() and hands the provider, name and values() to the addDrive coroutine, which waits
 * on the model and then emits done(). canAdd and addHint are worked out again on each read, so
 * every setter that feeds them emits canAddChanged for QML to re-read.
 */
#include "App/Accounts/AddDriveViewModel.h"

#include <QDir>
#include <QHash>
#include <QVariantMap>
#include <algorithm>

#include "App/Model/AppModel.h"
#include "Shared/Rclone/FeaturedBackend.h"

namespace zephrilon {

AddDriveViewModel::AddDriveViewModel(QObject* parent)
    : ModelBoundViewModel(parent),
      fields_(new OptionFieldsModel(this)),
      guide_(new SetupGuideModel(this)) {
    // Any edit in an option field can fill or empty a required value, so canAdd and addHint must
    // be read again.
    connect(fields_, &OptionFieldsModel::valuesChanged, this, &AddDriveViewModel::canAddChanged);
}

// The three signals are emitted even when app is null, so the header shows a count of 0, the list
// empties and canAdd turns false.
void AddDriveViewModel::modelReplaced(AppModel* app) {
    if (app) {
        connect(app, &AppModel::providersChanged, this, &AddDriveViewModel::headerChanged);
        connect(app, &AppModel::providersChanged, this, &AddDriveViewModel::backendsChanged);
        connect(app, &AppModel::isBusyChanged, this, &AddDriveViewModel::canAddChanged);
    }
    emit headerChanged();
    emit backendsChanged();
    emit canAddChanged();
}

QString AddDriveViewModel::title() const {
    // Before a backend is picked the title is fixed text; afterwards it is the backend's display
    // title.
    return selected_ ? FeaturedBackend::title(*selected_) : QStringLiteral("Add a drive");
}

QString AddDriveViewModel::subtitle() const {
    if (selected_) {
        return selected_->description;
    }
    const AppModel* app = appModel();
    // With 57 providers this reads "57 services and protocols to choose from."; with no model it
    // reads "0 …".
    return QStringLiteral("%1 services and protocols to choose from.")
        .arg(app ? app->providers().size() : 0);
}

void AddDriveViewModel::setSearch(const QString& search) {
    if (search_ != search) {
        search_ = search;
        emit searchChanged();
        // The backend rows are built from search_, so the list must be re-read as well.
        emit backendsChanged();
    }
}

QList<Provider> AddDriveViewModel::filteredProviders() const {
    const AppModel* app = appModel();
    if (!app) {
        return {};
    }
    if (search_.isEmpty()) {
        return app->providers();
    }
    const QString query = search_.toLower();
    QList<Provider> kept;
    for (const Provider& provider : app->providers()) {
        // A backend with no friendly-name entry falls back to its description, which then counts
        // as its friendly name. For a search of "DropBox", the query "dropbox" is compared with
        // each of the three texts.
        const QString friendly = FeaturedBackend::friendlyNames().value(
            FeaturedBackend::canonicalName(provider.name), provider.description);
        if (provider.name.contains(query) || provider.description.toLower().contains(query) ||
            friendly.toLower().contains(query)) {
            kept.append(provider);
        }
    }
    return kept;
}

QVariantList AddDriveViewModel::backends() const {
    QVariantList rows;
    for (const Provider& provider : filteredProviders()) {
        // These keys are the ones the backend rows expose to QML: "name", "title" and "symbol".
        rows.append(QVariantMap{{QStringLiteral("name"), provider.name},
                                {QStringLiteral("title"), FeaturedBackend::title(provider)},
                                {QStringLiteral("symbol"), symbol(provider.name)}});
    }
    return rows;
}

void AddDriveViewModel::setShowingDriveWizard(bool showing) {
    if (showingDriveWizard_ != showing) {
        showingDriveWizard_ = showing;
        emit showingDriveWizardChanged();
    }
}

void AddDriveViewModel::setDisplayName(const QString& name) {
    if (displayName_ != name) {
        displayName_ = name;
        emit displayNameChanged();
        // The name takes part in the model's add refusal, which addHint and canAdd depend on.
        emit canAddChanged();
    }
}

bool AddDriveViewModel::needsFolder() const {
    return selected_ && selected_->name == AppModel::localBackend;
}

void AddDriveViewModel::setFolder(const QString& folder) {
    if (folder_ != folder) {
        folder_ = folder;
        emit folderChanged();
        emit canAddChanged();
    }
}

void AddDriveViewModel::chooseFolder(const QUrl& folder) {
    // A URL that is not a local file is ignored, and folder_ keeps its value.
    if (folder.isLocalFile()) {
        setFolder(folder.toLocalFile());
    }
}

QMap<QString, QString> AddDriveViewModel::values() const {
    QMap<QString, QString> values = fields_->filledValues();
    if (needsFolder()) {
        QString folder = folder_.trimmed();
        // "  ~/Documents " is trimmed to "~/Documents", and its first character becomes the home
        // path. "~" alone becomes the home path. "~user" is left as typed because it does not
        // start with "~/".
        if (folder == u'~' || folder.startsWith(QLatin1String("~/"))) {
            folder.replace(0, 1, QDir::homePath());
        }
        // Inserted after the fields' values, so it replaces any field of the same name.
        values.insert(AppModel::folderParameter, folder);
    }
    return values;
}

QString AddDriveViewModel::folderRefusal() const {
    if (!needsFolder()) {
        return QString();
    }
    // The model judges the expanded folder in values(), not the raw folder_. An empty optional
    // becomes "".
    return AppModel::folderSettingRefusal(selected_->name, values()).value_or(QString());
}

QString AddDriveViewModel::addHint() const {
    const AppModel* app = appModel();
    // No hint is shown on the first step, without a model, or while the model is busy.
    if (!selected_ || !app || app->isBusy()) {
        return QString();
    }
    // The folder's section says why at length.
    if (!folderRefusal().isEmpty()) {
        return QStringLiteral("Choose another folder.");
    }
    // Only the first reason is shown, in this order: folder, then the model's add refusal, then
    // the first missing required field. With "Bucket" and "Region" both empty, the hint is: Fill
    // in “Bucket” to add the drive.
    if (const auto refusal = AppModel::addRefusal(*selected_, displayName_, values())) {
        return *refusal;
    }
    const QStringList missing = fields_->missingRequired();
    return missing.isEmpty()
               ? QString()
               : QStringLiteral("Fill in \u201c%1\u201d to add the drive.").arg(missing.first());
}

bool AddDriveViewModel::canAdd() const {
    const AppModel* app = appModel();
    // Because canAdd requires an empty addHint, the button and the hint cannot disagree.
    return selected_ && app && !app->isBusy() && addHint().isEmpty();
}

QString AddDriveViewModel::symbol(const QString& backend) {
    static const QHash<QString, QString> symbols{
        {QStringLiteral("s3"), QStringLiteral("cylinder.split.1x2")},
        {QStringLiteral("googlecloudstorage"), QStringLiteral("cylinder.split.1x2")},
        {QStringLiteral("azureblob"), QStringLiteral("cylinder.split.1x2")},
        {QStringLiteral("b2"), QStringLiteral("flame")},
        {QStringLiteral("sftp"), QStringLiteral("terminal")},
        {QStringLiteral("webdav"), QStringLiteral("network")},
        {QStringLiteral("drive"), QStringLiteral("triangle")},
        {QStringLiteral("googlephotos"), QStringLiteral("triangle")},
        {QStringLiteral("dropbox"), QStringLiteral("shippingbox")},
        {QStringLiteral("onedrive"), QStringLiteral("cloud")},
        {QStringLiteral("mega"), QStringLiteral("externaldrive.badge.icloud")},
        {QStringLiteral("pcloud"), QStringLiteral("externaldrive.badge.icloud")},
        {QStringLiteral("box"), QStringLiteral("externaldrive.badge.icloud")},
    };
    // Aliases share a symbol through the canonical name; an unknown backend gets "externaldrive".
    return symbols.value(FeaturedBackend::canonicalName(backend), QStringLiteral("externaldrive"));
}

void AddDriveViewModel::choose(const QString& name) {
    const AppModel* app = appModel();
    if (!app) {
        return;
    }
    // Matched on the exact rclone type; a name the catalogue lacks is ignored.
    const auto found =
        std::find_if(app->providers().cbegin(), app->providers().cend(),
                     [&name](const Provider& provider) { return provider.name == name; });
    if (found == app->providers().cend()) {
        return;
    }
    // selected_ is left untouched, so the sheet stays on the list while the Google Drive set-up
    // shows.
    if (found->name == QLatin1String("drive")) {
        setShowingDriveWizard(true);
        return;
    }
    // selected_ is set first, so the canAddChanged signals from setDisplayName and setFolder
    // already see the new backend. Clearing the folder keeps a previous Local Disk folder from
    // carrying over.
    selected_ = *found;
    setDisplayName(FeaturedBackend::title(*found));
    setFolder(QString());
    fields_->setProvider(*found, OptionFieldsModel::presets(*found));
    guide_->setBackend(found->name);
    emit selectedChanged();
    emit headerChanged();
    emit canAddChanged();
}

void AddDriveViewModel::back() {
    if (selected_) {
        // fields_ and guide_ keep the old backend's contents until choose() replaces them.
        selected_.reset();
        emit selectedChanged();
        emit headerChanged();
        emit canAddChanged();
    }
}

void AddDriveViewModel::cancel() {
    emit done();
}

void AddDriveViewModel::add() {
    if (canAdd()) {
        // The returned task is not kept. Its arguments are taken by value, so the coroutine holds
        // its own copies while it is suspended.
        addDrive(*selected_, displayName_, values());
    }
}

QCoro::Task<void> AddDriveViewModel::addDrive(Provider provider, QString displayName,
                                              QMap<QString, QString> values) {
    // The sheet can be destroyed while the add runs, so both the progress report and done() check
    // self first.
    const QPointer<AddDriveViewModel> self(this);
    const QPointer<AppModel> app(appModel());
    const AppModel::ProgressReport report = [self](const QString& text) {
        // The status is emitted only when its text changes.
        if (self && self->status_ != text) {
            self->status_ = text;
            emit self->statusChanged();
        }
    };
    co_await app->addAccount(std::move(provider), std::move(displayName), std::move(values),
                             report);
    // done() follows the model's return only while the sheet still exists.
    if (self) {
        emit self->done();
    }
}

}  // namespace zephrilon
