/*
 * Drives a three-step Google Drive connection wizard. The first step only informs, the second
 * needs the user to confirm the app is in production, and the last needs a display name, client ID
 * and client secret, typed or imported from a JSON file. goOn() advances while canGoOn() allows
 * and, on the last step, starts connectDrive(). That coroutine awaits the model, relays its
 * progress into status and emits done() on success. cancel_ is shared between cancel() and the
 * pending connection.
 */
#include "App/Accounts/GoogleDriveWizardViewModel.h"

#include <QFile>
#include <QFileInfo>

#include "App/Accounts/GoogleCredentials.h"
#include "App/Accounts/OAuthSignIn.h"
#include "App/Accounts/SetupGuides.h"
#include "App/Model/AppModel.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Desktop/Workspace.h"

namespace zephrilon {

GoogleDriveWizardViewModel::GoogleDriveWizardViewModel(QObject* parent)
    : ModelBoundViewModel(parent) {
    // Each piece of state canGoOn() reads re-emits canGoOnChanged, so the button follows without
    // explicit emits. This list must grow if canGoOn() reads anything new.
    connect(this, &GoogleDriveWizardViewModel::stepChanged, this,
            &GoogleDriveWizardViewModel::canGoOnChanged);
    connect(this, &GoogleDriveWizardViewModel::confirmedProductionChanged, this,
            &GoogleDriveWizardViewModel::canGoOnChanged);
    connect(this, &GoogleDriveWizardViewModel::displayNameChanged, this,
            &GoogleDriveWizardViewModel::canGoOnChanged);
    connect(this, &GoogleDriveWizardViewModel::workingChanged, this,
            &GoogleDriveWizardViewModel::canGoOnChanged);
    for (const auto changed : {&GoogleDriveWizardViewModel::clientIDChanged,
                               &GoogleDriveWizardViewModel::clientSecretChanged}) {
        connect(this, changed, this, &GoogleDriveWizardViewModel::canGoOnChanged);
        // The secret hint is re-read whenever either client field changes.
        connect(this, changed, this, &GoogleDriveWizardViewModel::clientSecretHintChanged);
    }
}

// Static texts for the views. "consoleSteps" is a QStringList so that QML can repeat over it.
QVariantMap GoogleDriveWizardViewModel::texts() {
    return {
        {QStringLiteral("title"), QStringLiteral("Connect Google Drive")},
        {QStringLiteral("createTitle"), QStringLiteral("Create your own Google credentials")},
        {QStringLiteral("createBody"),
         QStringLiteral(
             "Zephrilon has no server. Your computer talks to Google directly, so the permission "
             "to read your Drive has to belong to you \u2014 there is no middleman account to "
             "grant it on your behalf. That is why this takes a few minutes once, and why "
             "nothing about your Drive can ever pass through us.")},
        {QStringLiteral("consoleCard"), QStringLiteral("In the Google Cloud Console")},
        {QStringLiteral("consoleSteps"),
         QStringList{
             QStringLiteral("Create a project, or pick one you already have."),
             QStringLiteral("Enable the Google Drive API for it."),
             QStringLiteral("Under Credentials, create an OAuth client ID and choose the type "
                            "Desktop app. This matters: Google issues no client secret for iOS, "
                            "Android or Chrome app types."),
             QStringLiteral("Click the client's name in the list to see its secret, or use "
                            "Download JSON. The list page only shows the ID.")}},
        {QStringLiteral("redirectCaption"),
         QStringLiteral("If it asks for a redirect URI, use exactly this:")},
        {QStringLiteral("copy"), QStringLiteral("Copy")},
        {QStringLiteral("openCredentials"), QStringLiteral("Open credentials")},
        {QStringLiteral("enableDriveAPI"), QStringLiteral("Enable the Drive API")},
        {QStringLiteral("publishTitle"),
         QStringLiteral("Set the app to \u201cIn production\u201d")},
        {QStringLiteral("bannerTitle"),
         QStringLiteral("Leave it in \u201cTesting\u201d and signing in will fail")},
        {QStringLiteral("bannerDetail"),
         QStringLiteral(
             "An app in Testing only lets addresses on its test-user list sign in \u2014 anyone "
             "else gets \u201cError 403: access_denied\u201d. And even for a listed tester, "
             "Google expires the sign-in after 7 days, so the drive would break weekly and look "
             "like a fault in Zephrilon. Switching to In production fixes both. You will see a "
             "one-time \u201cGoogle hasn\u2019t verified this app\u201d notice: expected, because "
             "the app is yours \u2014 click Advanced, then continue.")},
        {QStringLiteral("bannerAction"), QStringLiteral("Open publishing settings")},
        {QStringLiteral("confirmation"),
         QStringLiteral("I set the publishing status to \u201cIn production\u201d")},
        {QStringLiteral("detailsTitle"), QStringLiteral("Add your client details")},
        {QStringLiteral("easiestCard"), QStringLiteral("Easiest way")},
        {QStringLiteral("easiestBody"),
         QStringLiteral("In the Cloud Console, open your OAuth client and press Download JSON. "
                        "Then drop that file here \u2014 Zephrilon reads the ID and secret out "
                        "of it.")},
        {QStringLiteral("chooseFile"), QStringLiteral("Choose credentials file\u2026")},
        {QStringLiteral("chooserTitle"),
         QStringLiteral("Choose the JSON file you downloaded from the Google Cloud Console.")},
        {QStringLiteral("acceptFile"), QStringLiteral("Use these credentials")},
        {QStringLiteral("byHand"), QStringLiteral("Or enter them by hand")},
        {QStringLiteral("nameLabel"), QStringLiteral("Name in File Manager")},
        {QStringLiteral("clientIDLabel"), QStringLiteral("Client ID")},
        {QStringLiteral("clientSecretLabel"), QStringLiteral("Client secret")},
        {QStringLiteral("browserNote"),
         QStringLiteral("Continuing opens your browser to sign in to Google. The token is stored "
                        "by the background service on this computer.")},
        {QStringLiteral("secretHint"),
         QStringLiteral(
             "No client secret? The Credentials list shows only the ID \u2014 click the client's "
             "name to see its secret, or use Download JSON. If there genuinely isn't one, the "
             "client was created as an iOS, Android or Chrome app; those get no secret. Create "
             "a new one of type Desktop app.")},
        {QStringLiteral("testingHint"),
         QStringLiteral("Google refused the sign-in because the app is still in Testing. Go back "
                        "a step, set the publishing status to In production, then try again.")},
        {QStringLiteral("back"), QStringLiteral("Back")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
    };
}

// The same constant the sign-in uses, so what is shown and copied matches.
QString GoogleDriveWizardViewModel::redirectURI() const {
    return OAuthSignIn::redirectAddress;
}

QString GoogleDriveWizardViewModel::stepLine() const {
    // step_ is zero-based, so step 1 shows "Step 2 of 3".
    return QStringLiteral("Step %1 of 3").arg(step_ + 1);
}

QString GoogleDriveWizardViewModel::mainTitle() const {
    // The last step connects rather than advancing, matching goOn().
    return step_ == 2 ? QStringLiteral("Connect") : QStringLiteral("Continue");
}

bool GoogleDriveWizardViewModel::canGoOn() const {
    // While a connection runs, no step can be left forward.
    if (working_) {
        return false;
    }
    switch (step_) {
        case 0:
            return true;
        case 1:
            return confirmedProduction_;
        // Covers step 2 and any other value.
        default:
            // Not trimmed: a single space counts as filled in.
            return !clientID_.isEmpty() && !clientSecret_.isEmpty() && !displayName_.isEmpty();
    }
}

void GoogleDriveWizardViewModel::setStep(int step) {
    // Does not clamp; goOn() and back() keep the step within 0 to 2.
    if (step_ != step) {
        step_ = step;
        emit stepChanged();
    }
}

void GoogleDriveWizardViewModel::setConfirmedProduction(bool confirmed) {
    if (confirmedProduction_ != confirmed) {
        confirmedProduction_ = confirmed;
        emit confirmedProductionChanged();
    }
}

void GoogleDriveWizardViewModel::setDisplayName(const QString& name) {
    if (displayName_ != name) {
        displayName_ = name;
        emit displayNameChanged();
    }
}

void GoogleDriveWizardViewModel::setClientID(const QString& clientID) {
    if (clientID_ != clientID) {
        clientID_ = clientID;
        emit clientIDChanged();
    }
}

void GoogleDriveWizardViewModel::setClientSecret(const QString& clientSecret) {
    if (clientSecret_ != clientSecret) {
        clientSecret_ = clientSecret;
        emit clientSecretChanged();
    }
}

QString GoogleDriveWizardViewModel::importedLabel() const {
    return QStringLiteral("Read from ") + importedFrom_;
}

bool GoogleDriveWizardViewModel::isFailure(const QString& status) {
    // A failure is recognised purely by this prefix in the status text.
    return status.startsWith(QLatin1String("Could not"));
}

bool GoogleDriveWizardViewModel::mentionsTesting(const QString& status) {
    // Testing is detected as "access_denied" in any case, or "403" anywhere. For example, "Error
    // 403: access_denied" matches both.
    return status.contains(QLatin1String("access_denied"), Qt::CaseInsensitive) ||
           status.contains(QLatin1String("403"));
}

void GoogleDriveWizardViewModel::setStatus(const QString& status) {
    if (status_ != status) {
        status_ = status;
        emit statusChanged();
    }
}

void GoogleDriveWizardViewModel::setWorking(bool working) {
    if (working_ != working) {
        working_ = working;
        emit workingChanged();
    }
}

void GoogleDriveWizardViewModel::goOn() {
    if (!canGoOn()) {
        return;
    }
    // From step 1 with production confirmed, this moves to step 2. At step 2 with all three fields
    // filled, it connects instead, and the task is not awaited.
    if (step_ < 2) {
        setStep(step_ + 1);
    } else {
        connectDrive();
    }
}

void GoogleDriveWizardViewModel::back() {
    if (step_ > 0) {
        setStep(step_ - 1);
    }
}

void GoogleDriveWizardViewModel::cancel() {
    // Signals the pending connection first. connectDrive() then sees isCancelled() and does not
    // emit done() a second time.
    cancel_.cancel();
    emit done();
}

void GoogleDriveWizardViewModel::copyRedirectURI() const {
    Pasteboard::setPlainText(redirectURI());
}

void GoogleDriveWizardViewModel::openCredentials() const {
    // projectID_ is set only by a successful import and may be absent.
    Workspace::open(SetupGuides::google(SetupGuides::credentialsPath, projectID_));
}

void GoogleDriveWizardViewModel::openDriveLibrary() const {
    Workspace::open(SetupGuides::google(SetupGuides::driveLibraryPath, projectID_));
}

void GoogleDriveWizardViewModel::openPublishingSettings() const {
    Workspace::open(SetupGuides::google(SetupGuides::audiencePath, projectID_));
}

bool GoogleDriveWizardViewModel::canImport(const QUrl& url) const {
    // Only local files named .json in any case qualify. For example, "CLIENT.JSON" is accepted,
    // but a remote URL is not.
    return url.isLocalFile() &&
           url.toLocalFile().endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
}

void GoogleDriveWizardViewModel::importFile(const QUrl& url) {
    QFile file(url.toLocalFile());
    QString failure;
    // A file that cannot be opened and a file that fails to parse both end below. The previous ID
    // and secret are kept, the error text is set and the imported name is cleared.
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
    } else {
        try {
            const GoogleCredentials read = GoogleCredentials::parse(file.readAll());
            // The fields go through the setters so that canGoOn and the hint update.
            setClientID(read.clientID);
            setClientSecret(read.clientSecret);
            // Replaced even with nullopt, so the console links follow the newest file.
            projectID_ = read.projectID;
            // Only the bare file name is kept, for "Read from <name>".
            importedFrom_ = QFileInfo(file.fileName()).fileName();
            importError_.clear();
            // importChanged fires on success and on failure alike.
            emit importChanged();
            return;
        } catch (const GoogleCredentials::ImportError& error) {
            failure = error.description();
        }
    }
    importError_ = failure;
    importedFrom_.clear();
    emit importChanged();
}

QCoro::Task<void> GoogleDriveWizardViewModel::connectDrive() {
    const QPointer<GoogleDriveWizardViewModel> self(this);
    const QPointer<AppModel> app(appModel());
    // Without a model, returns before working is set, so the wizard stays usable.
    if (!app) {
        co_return;
    }
    setWorking(true);
    setStatus(QStringLiteral("Opening your browser to sign in\u2026"));
    // Captures the QPointer rather than this, because the model may report progress after the
    // wizard is gone.
    const AppModel::ProgressReport report = [self](const QString& text) {
        if (self) {
            self->setStatus(text);
        }
    };
    co_await app->connectGoogleDrive(displayName_, clientID_, clientSecret_, report, cancel_);
    // If the wizard was destroyed during the await, nothing more is touched.
    if (!self) {
        co_return;
    }
    // A cancelled connection ended the wizard already, and reports nothing.
    if (app && !app->lastError() && !self->cancel_.isCancelled()) {
        emit self->done();
    }
    // Working is cleared after failure and cancellation too, so Connect can be pressed again.
    self->setWorking(false);
}

}  // namespace zephrilon
