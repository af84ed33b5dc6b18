#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "App/Canvas/CapabilityRowViewModel.h"
#include "App/Canvas/DriveTileModel.h"
#include "App/Canvas/InspectorViewModel.h"
#include "App/Canvas/StatusStripViewModel.h"
#include "App/Canvas/TitleBarViewModel.h"
#include "App/Shell/OnboardingViewModel.h"
#include "App/Updates/PrivacyViewModel.h"
#include "App/Updates/UpdateRequiredViewModel.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class AppModel;
class AppSettings;
class AppStartup;
class UpdateService;

// The state of one main window's canvas: which drive is selected, which sheet is open, whether
// the inspector shows, and the model's error in the alert. Every window has its own; the two
// settings (the inspector's visibility, onboarding done) are shared through AppSettings.
class CanvasViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the shell, one per main window")
    // The app's model (an AppModel), for the sheets that act on it.
    Q_PROPERTY(QObject* model READ modelObject CONSTANT)
    // The drives in display order, as {domainIdentifier, displayName, backend}.
    Q_PROPERTY(QVariantList drives READ drives NOTIFY drivesChanged)
    Q_PROPERTY(bool hasDrives READ hasDrives NOTIFY drivesChanged)
    // The drive the user picked, by domain identifier; empty until one is picked.
    Q_PROPERTY(QString selectedID READ selectedID WRITE setSelectedID NOTIFY selectionChanged)
    // The drive drawn as selected: the picked one, else the first; empty when there are no
    // drives. `selected` is that drive as in `drives`, or an empty map.
    Q_PROPERTY(QString selectedIdentifier READ selectedIdentifier NOTIFY selectionChanged)
    Q_PROPERTY(QVariantMap selected READ selectedMap NOTIFY selectionChanged)
    Q_PROPERTY(bool showingCommandBar READ showingCommandBar WRITE setShowingCommandBar NOTIFY
                   showingCommandBarChanged)
    Q_PROPERTY(
        bool addingAccount READ addingAccount WRITE setAddingAccount NOTIFY addingAccountChanged)
    Q_PROPERTY(bool showingPrivacy READ showingPrivacy WRITE setShowingPrivacy NOTIFY
                   showingPrivacyChanged)
    Q_PROPERTY(
        bool showingAgents READ showingAgents WRITE setShowingAgents NOTIFY showingAgentsChanged)
    Q_PROPERTY(bool showingDuplicates READ showingDuplicates WRITE setShowingDuplicates NOTIFY
                   showingDuplicatesChanged)
    Q_PROPERTY(bool showingEncrypted READ showingEncrypted WRITE setShowingEncrypted NOTIFY
                   showingEncryptedChanged)
    // The shared setting, and whether the inspector column shows: only beside a selected drive.
    Q_PROPERTY(bool inspectorVisible READ inspectorVisible WRITE setInspectorVisible NOTIFY
                   inspectorVisibleChanged)
    Q_PROPERTY(bool inspectorShown READ inspectorShown NOTIFY inspectorShownChanged)
    // The onboarding sheet is up while onboarding is not done. Closing it in any way (writing
    // false) marks onboarding done.
    Q_PROPERTY(bool showingOnboarding READ showingOnboarding WRITE setShowingOnboarding NOTIFY
                   showingOnboardingChanged)
    // The update-required sheet is up while the last check-in found this version unsupported;
    // nothing closes it but a later verdict.
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY updateRequiredChanged)
    // The alert: the model's last error, while there is one.
    Q_PROPERTY(bool showingAlert READ showingAlert NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(QString alertButton READ alertButton CONSTANT)
    Q_PROPERTY(QString addTileText READ addTileText CONSTANT)
    // What fills the canvas: the title bar with its banners, the drive grid's cells, the status
    // strip and the capability cards.
    Q_PROPERTY(zephrilon::TitleBarViewModel* titleBar READ titleBar CONSTANT)
    Q_PROPERTY(zephrilon::DriveTileModel* tiles READ tiles CONSTANT)
    Q_PROPERTY(zephrilon::StatusStripViewModel* statusStrip READ statusStrip CONSTANT)
    Q_PROPERTY(zephrilon::CapabilityRowViewModel* capabilities READ capabilities CONSTANT)
    // The inspector: the selected drive while the column shows, else none. Its `editing` is the
    // edit-drive sheet's flag.
    Q_PROPERTY(zephrilon::InspectorViewModel* inspector READ inspector CONSTANT)
public:
    CanvasViewModel(AppModel& model, AppSettings& settings, AppStartup& startup,
                    UpdateService& updates, QObject* parent = nullptr);

    AppModel& model() const { return model_; }
    QObject* modelObject() const;

    QVariantList drives() const;
    bool hasDrives() const;
    const QString& selectedID() const { return selectedID_; }
    void setSelectedID(const QString& identifier);
    std::optional<RuntimeConfig::Drive> selected() const;
    QString selectedIdentifier() const;
    QVariantMap selectedMap() const;

    bool showingCommandBar() const { return showingCommandBar_; }
    void setShowingCommandBar(bool showing);
    bool addingAccount() const { return addingAccount_; }
    void setAddingAccount(bool showing);
    bool showingPrivacy() const { return showingPrivacy_; }
    void setShowingPrivacy(bool showing);
    bool showingAgents() const { return showingAgents_; }
    void setShowingAgents(bool showing);
    bool showingDuplicates() const { return showingDuplicates_; }
    void setShowingDuplicates(bool showing);
    bool showingEncrypted() const { return showingEncrypted_; }
    void setShowingEncrypted(bool showing);

    bool inspectorVisible() const;
    void setInspectorVisible(bool visible);
    bool inspectorShown() const;
    bool showingOnboarding() const;
    void setShowingOnboarding(bool showing);
    bool updateRequired() const;

    bool showingAlert() const;
    QString alertTitle() const;
    QString alertMessage() const;
    QString alertButton() const;
    QString addTileText() const;
    TitleBarViewModel* titleBar() const { return titleBar_; }
    DriveTileModel* tiles() const { return tiles_; }
    StatusStripViewModel* statusStrip() const { return statusStrip_; }
    CapabilityRowViewModel* capabilities() const { return capabilities_; }
    InspectorViewModel* inspector() const { return inspector_; }

    // The drive as the views hand it around: {domainIdentifier, displayName, backend}.
    static QVariantMap toMap(const RuntimeConfig::Drive& drive);

    // A tile, or the command bar, picked a drive.
    Q_INVOKABLE void select(const QString& domainIdentifier);
    // The window's shortcuts.
    Q_INVOKABLE void toggleCommandBar();
    Q_INVOKABLE void addDrive();
    Q_INVOKABLE void toggleInspector();
    // The alert closed, by its button or any other way: the error is cleared for every window.
    Q_INVOKABLE void dismissAlert();
    // The canvas appeared: the update check-in starts, unless it runs already. Once the start-up
    // has ended this refreshes the drives' health; before, the start-up brings everything up and
    // nothing more is done.
    Q_INVOKABLE void appeared();
    // A new onboarding state for a sheet presented now, owned by `sheet`.
    Q_INVOKABLE zephrilon::OnboardingViewModel* makeOnboarding(QObject* sheet);
    // The same for the update-required sheet and the privacy sheet.
    Q_INVOKABLE zephrilon::UpdateRequiredViewModel* makeUpdateRequired(QObject* sheet);
    Q_INVOKABLE zephrilon::PrivacyViewModel* makePrivacy(QObject* sheet);

signals:
    void drivesChanged();
    void selectionChanged();
    void showingCommandBarChanged();
    void addingAccountChanged();
    void showingPrivacyChanged();
    void showingAgentsChanged();
    void showingDuplicatesChanged();
    void showingEncryptedChanged();
    void inspectorVisibleChanged();
    void inspectorShownChanged();
    void showingOnboardingChanged();
    void updateRequiredChanged();
    void alertChanged();

private:
    void setFlag(bool& flag, bool value, void (CanvasViewModel::*changed)());
    // Announces the selection (and the inspector with it) when the drawn drive changed.
    void updateSelection();
    // Onboarding was just completed: the service is installed for the current drives, then
    // health refreshed, then the service's backends loaded when none are yet.
    void onboardingCompleted();

    AppModel& model_;
    AppSettings& settings_;
    AppStartup& startup_;
    UpdateService& updates_;
    bool updateRequired_;
    QString selectedID_;
    QString drawnSelection_;
    bool inspectorWasShown_ = false;
    bool showingCommandBar_ = false;
    bool addingAccount_ = false;
    bool showingPrivacy_ = false;
    bool showingAgents_ = false;
    bool showingDuplicates_ = false;
    bool showingEncrypted_ = false;
    TitleBarViewModel* titleBar_;
    DriveTileModel* tiles_;
    StatusStripViewModel* statusStrip_;
    CapabilityRowViewModel* capabilities_;
    InspectorViewModel* inspector_;
};

}  // namespace zephrilon
