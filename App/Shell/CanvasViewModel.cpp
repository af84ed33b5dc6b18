/*
 * Keeps one main window's canvas state on top of the shared AppModel, AppSettings, AppStartup and
 * UpdateService. The drawn selection is derived from the picked identifier and the model's drives.
 * drawnSelection_ and inspectorWasShown_ cache what was last announced, so updateSelection emits
 * only on a real change and then hands the inspector its drive. The sheet flags go through
 * setFlag, which emits only when a value differs. Model, settings and update signals are relayed
 * as this object's own notifications, and completing onboarding starts a coroutine that installs
 * the service.
 */
#include "App/Shell/CanvasViewModel.h"

#include <QQmlEngine>

#include "App/Engine/DaemonController.h"
#include "App/Model/AppModel.h"
#include "App/Shell/AppSettings.h"
#include "App/Shell/AppStartup.h"
#include "App/Shell/OnboardingViewModel.h"
#include "App/Updates/UpdateService.h"

namespace zephrilon {

CanvasViewModel::CanvasViewModel(AppModel& model, AppSettings& settings, AppStartup& startup,
                                 UpdateService& updates, QObject* parent)
    : QObject(parent),
      model_(model),
      settings_(settings),
      startup_(startup),
      updates_(updates),
      updateRequired_(updateRequired()),
      titleBar_(new TitleBarViewModel(model, updates, this)),
      tiles_(new DriveTileModel(model, this)),
      statusStrip_(new StatusStripViewModel(model, updates, this)),
      capabilities_(new CapabilityRowViewModel(model, this)),
      inspector_(new InspectorViewModel(model, this)) {
    // Seeds the caches with what is drawn now, so the first updateSelection compares against real
    // state rather than an empty one.
    drawnSelection_ = selectedIdentifier();
    inspectorWasShown_ = inspectorShown();
    inspector_->setDrive(inspectorShown() ? selected() : std::nullopt);
    connect(&model_, &AppModel::drivesChanged, this, [this] {
        emit drivesChanged();
        // The drawn drive's name may have changed with the same identifier.
        drawnSelection_ = selectedIdentifier();
        // selectionChanged is emitted unconditionally here, and drawnSelection_ is refreshed just
        // before it, so updateSelection below finds no selection change and only updates the
        // inspector.
        emit selectionChanged();
        updateSelection();
    });
    connect(&model_, &AppModel::lastErrorChanged, this, &CanvasViewModel::alertChanged);
    // The drive just added is the one the inspector shows, also while its check runs.
    connect(&model_, &AppModel::driveAdded, this, &CanvasViewModel::setSelectedID);
    connect(&updates_, &UpdateService::verdictChanged, this, [this] {
        // Compares against the cached flag, so only a flip between required and not required is
        // announced; other verdict changes stay silent.
        if (updateRequired_ != updateRequired()) {
            updateRequired_ = updateRequired();
            emit updateRequiredChanged();
        }
    });
    connect(&settings_, &AppSettings::inspectorVisibleChanged, this, [this] {
        emit inspectorVisibleChanged();
        updateSelection();
    });
    connect(&settings_, &AppSettings::hasCompletedOnboardingChanged, this, [this] {
        // Every change of the setting is announced, but the install runs only when it turns true;
        // writing showingOnboarding true again only brings the sheet back.
        emit showingOnboardingChanged();
        if (settings_.hasCompletedOnboarding()) {
            onboardingCompleted();
        }
    });
}

QVariantMap CanvasViewModel::toMap(const RuntimeConfig::Drive& drive) {
    return {
        {QStringLiteral("domainIdentifier"), drive.domainIdentifier},
        {QStringLiteral("displayName"), drive.displayName},
        {QStringLiteral("backend"), drive.backend},
    };
}

QObject* CanvasViewModel::modelObject() const {
    return &model_;
}

QVariantList CanvasViewModel::drives() const {
    QVariantList list;
    for (const RuntimeConfig::Drive& drive : model_.drives()) {
        list.append(toMap(drive));
    }
    return list;
}

bool CanvasViewModel::hasDrives() const {
    return !model_.drives().isEmpty();
}

// An identifier equal to the current one returns early with no signal, even when it names no
// drive.
void CanvasViewModel::setSelectedID(const QString& identifier) {
    if (selectedID_ == identifier) {
        return;
    }
    selectedID_ = identifier;
    // The drawn drive follows the pick only if that drive exists; otherwise selected() falls back
    // to the first drive, and updateSelection then sees nothing new and only updates the
    // inspector.
    drawnSelection_ = selectedIdentifier();
    emit selectionChanged();
    updateSelection();
}

// Example: with drives A and B, a selectedID_ of "B" gives B, "C" or empty gives A, and with no
// drives the result is none.
std::optional<RuntimeConfig::Drive> CanvasViewModel::selected() const {
    const QList<RuntimeConfig::Drive>& drives = model_.drives();
    if (drives.isEmpty()) {
        return std::nullopt;
    }
    for (const RuntimeConfig::Drive& drive : drives) {
        if (drive.domainIdentifier == selectedID_) {
            return drive;
        }
    }
    // Nothing picked, or the picked drive is gone: the first drive stands in.
    return drives.first();
}

QString CanvasViewModel::selectedIdentifier() const {
    const auto drive = selected();
    return drive ? drive->domainIdentifier : QString();
}

QVariantMap CanvasViewModel::selectedMap() const {
    const auto drive = selected();
    return drive ? toMap(*drive) : QVariantMap();
}

// Emits each signal only when its value differs from the cached one, but always hands the
// inspector its drive, so a drive renamed under the same identifier still reaches it.
void CanvasViewModel::updateSelection() {
    const QString drawn = selectedIdentifier();
    if (drawn != drawnSelection_) {
        drawnSelection_ = drawn;
        emit selectionChanged();
    }
    const bool shown = inspectorShown();
    if (shown != inspectorWasShown_) {
        inspectorWasShown_ = shown;
        emit inspectorShownChanged();
    }
    inspector_->setDrive(shown ? selected() : std::nullopt);
}

// changed points at one of this class's signals, which is emitted only when the stored flag
// actually flips.
void CanvasViewModel::setFlag(bool& flag, bool value, void (CanvasViewModel::*changed)()) {
    if (flag != value) {
        flag = value;
        emit(this->*changed)();
    }
}

void CanvasViewModel::setShowingCommandBar(bool showing) {
    setFlag(showingCommandBar_, showing, &CanvasViewModel::showingCommandBarChanged);
}

void CanvasViewModel::setAddingAccount(bool showing) {
    setFlag(addingAccount_, showing, &CanvasViewModel::addingAccountChanged);
}

void CanvasViewModel::setShowingPrivacy(bool showing) {
    setFlag(showingPrivacy_, showing, &CanvasViewModel::showingPrivacyChanged);
}

void CanvasViewModel::setShowingAgents(bool showing) {
    setFlag(showingAgents_, showing, &CanvasViewModel::showingAgentsChanged);
}

void CanvasViewModel::setShowingDuplicates(bool showing) {
    setFlag(showingDuplicates_, showing, &CanvasViewModel::showingDuplicatesChanged);
}

void CanvasViewModel::setShowingEncrypted(bool showing) {
    setFlag(showingEncrypted_, showing, &CanvasViewModel::showingEncryptedChanged);
}

bool CanvasViewModel::inspectorVisible() const {
    return settings_.inspectorVisible();
}

void CanvasViewModel::setInspectorVisible(bool visible) {
    settings_.setInspectorVisible(visible);
}

// Example: with the setting on but no drives, selected() is empty, so this is false and the
// inspector gets no drive.
bool CanvasViewModel::inspectorShown() const {
    return settings_.inspectorVisible() && selected().has_value();
}

bool CanvasViewModel::showingOnboarding() const {
    return !settings_.hasCompletedOnboarding();
}

bool CanvasViewModel::updateRequired() const {
    return updates_.verdict().kind == UpdateManifest::Verdict::Case::updateRequired;
}

// Writing false marks onboarding done; writing true clears the shared setting, so the sheet comes
// back in every window connected to it.
void CanvasViewModel::setShowingOnboarding(bool showing) {
    settings_.setHasCompletedOnboarding(!showing);
}

bool CanvasViewModel::showingAlert() const {
    return model_.lastError().has_value();
}

QString CanvasViewModel::alertTitle() const {
    return QStringLiteral("Something went wrong");
}

QString CanvasViewModel::alertMessage() const {
    return model_.lastError().value_or(QString());
}

QString CanvasViewModel::alertButton() const {
    return QStringLiteral("OK");
}

QString CanvasViewModel::addTileText() const {
    return QStringLiteral("Add a drive");
}

void CanvasViewModel::select(const QString& domainIdentifier) {
    setSelectedID(domainIdentifier);
}

void CanvasViewModel::toggleCommandBar() {
    setShowingCommandBar(!showingCommandBar_);
}

void CanvasViewModel::addDrive() {
    setAddingAccount(true);
}

void CanvasViewModel::toggleInspector() {
    setInspectorVisible(!inspectorVisible());
}

// Clears the model's error; lastErrorChanged then reaches every canvas connected to the model.
void CanvasViewModel::dismissAlert() {
    model_.setLastError(std::nullopt);
}

void CanvasViewModel::appeared() {
    updates_.start();
    if (startup_.stage() == AppStartup::Stage::finished) {
        model_.refreshHealth();
    }
}

// The sheet is the parent, so the object is deleted with it; C++ ownership keeps the QML engine's
// garbage collector from deleting it while the sheet still uses it.
OnboardingViewModel* CanvasViewModel::makeOnboarding(QObject* sheet) {
    auto* onboarding = new OnboardingViewModel(model_, settings_, updates_, sheet);
    QQmlEngine::setObjectOwnership(onboarding, QQmlEngine::CppOwnership);
    return onboarding;
}

UpdateRequiredViewModel* CanvasViewModel::makeUpdateRequired(QObject* sheet) {
    auto* updateRequired = new UpdateRequiredViewModel(updates_, sheet);
    QQmlEngine::setObjectOwnership(updateRequired, QQmlEngine::CppOwnership);
    return updateRequired;
}

PrivacyViewModel* CanvasViewModel::makePrivacy(QObject* sheet) {
    auto* privacy = new PrivacyViewModel(model_, updates_, sheet);
    QQmlEngine::setObjectOwnership(privacy, QQmlEngine::CppOwnership);
    return privacy;
}

// The steps are awaited in order in one coroutine, so health is refreshed only after the install
// for the current drives has finished.
void CanvasViewModel::onboardingCompleted() {
    [](AppModel& model) -> QCoro::Task<void> {
        co_await model.daemon().install(model.drives());
        co_await model.refreshHealth();
        // On a first run the start-up found no service to ask for its backends, so the
        // add-a-drive sheet would offer none until the next launch: ask the service now.
        if (model.providers().isEmpty()) {
            co_await model.loadProviders();
        }
    }(model_);
}

}  // namespace zephrilon
