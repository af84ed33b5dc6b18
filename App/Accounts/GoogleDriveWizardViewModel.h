#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <optional>

#include "App/Accounts/ModelBoundViewModel.h"
#include "Platform/Core/Async.h"

namespace zephrilon {

class AppModel;

// The Google Drive set-up, in three steps: creating an OAuth client of the user's own in the
// Google Cloud console (with the address the sign-in returns to), setting its app to "In
// production", and giving the client's details (from its downloaded file or typed) to connect
// through the model. The set-up ends (done()) on "Cancel", which also ends a sign-in in
// progress, and once a connection left no error in the model.
class GoogleDriveWizardViewModel : public ModelBoundViewModel {
    Q_OBJECT
    QML_ELEMENT
    // The set-up's fixed texts, by their place: "title", "createTitle", "createBody",
    // "consoleCard", "consoleSteps" (a list), "redirectCaption", "copy", "openCredentials",
    // "enableDriveAPI", "publishTitle", "bannerTitle", "bannerDetail", "bannerAction",
    // "confirmation", "detailsTitle", "easiestCard", "easiestBody", "chooseFile",
    // "chooserTitle", "acceptFile", "byHand", "nameLabel", "clientIDLabel",
    // "clientSecretLabel", "browserNote", "secretHint", "testingHint", "back", "cancel".
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(QString redirectURI READ redirectURI CONSTANT)

    // 0, 1 or 2; "Step 1 of 3" to "Step 3 of 3".
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString stepLine READ stepLine NOTIFY stepChanged)
    Q_PROPERTY(bool showsBack READ showsBack NOTIFY stepChanged)
    // "Continue", or "Connect" on the last step.
    Q_PROPERTY(QString mainTitle READ mainTitle NOTIFY stepChanged)
    Q_PROPERTY(bool canGoOn READ canGoOn NOTIFY canGoOnChanged)

    Q_PROPERTY(bool confirmedProduction READ confirmedProduction WRITE setConfirmedProduction NOTIFY
                   confirmedProductionChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString clientID READ clientID WRITE setClientID NOTIFY clientIDChanged)
    Q_PROPERTY(
        QString clientSecret READ clientSecret WRITE setClientSecret NOTIFY clientSecretChanged)
    // A client ID without a secret: the hint on where the secret is.
    Q_PROPERTY(bool showsSecretHint READ showsSecretHint NOTIFY clientSecretHintChanged)

    // The file name of the last client file read, and why the last one could not be ("" for
    // none).
    Q_PROPERTY(QString importedFrom READ importedFrom NOTIFY importChanged)
    Q_PROPERTY(QString importError READ importError NOTIFY importChanged)
    Q_PROPERTY(QString importedLabel READ importedLabel NOTIFY importChanged)

    // The connection's latest progress or outcome ("" before the first).
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    // It begins "Could not".
    Q_PROPERTY(bool statusCritical READ statusCritical NOTIFY statusChanged)
    // It mentions "access_denied" (in any case) or "403": Google refuses apps in Testing.
    Q_PROPERTY(bool showsTestingHint READ showsTestingHint NOTIFY statusChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
public:
    explicit GoogleDriveWizardViewModel(QObject* parent = nullptr);

    static QVariantMap texts();
    QString redirectURI() const;

    int step() const { return step_; }
    QString stepLine() const;
    bool showsBack() const { return step_ >= 1; }
    QString mainTitle() const;
    bool canGoOn() const;

    bool confirmedProduction() const { return confirmedProduction_; }
    void setConfirmedProduction(bool confirmed);
    const QString& displayName() const { return displayName_; }
    void setDisplayName(const QString& name);
    const QString& clientID() const { return clientID_; }
    void setClientID(const QString& clientID);
    const QString& clientSecret() const { return clientSecret_; }
    void setClientSecret(const QString& clientSecret);
    bool showsSecretHint() const { return clientSecret_.isEmpty() && !clientID_.isEmpty(); }

    const QString& importedFrom() const { return importedFrom_; }
    const QString& importError() const { return importError_; }
    QString importedLabel() const;
    const std::optional<QString>& projectID() const { return projectID_; }

    QString status() const { return status_.value_or(QString()); }
    bool statusCritical() const { return status_ && isFailure(*status_); }
    bool showsTestingHint() const { return status_ && mentionsTesting(*status_); }
    // A status that reports a failure: it begins "Could not".
    static bool isFailure(const QString& status);
    // A status that mentions Google's refusal of an app in Testing: "access_denied" in any
    // case, or "403".
    static bool mentionsTesting(const QString& status);
    bool working() const { return working_; }

    // "Continue" to the next step, or on the last one "Connect".
    Q_INVOKABLE void goOn();
    Q_INVOKABLE void back();
    // Ends the set-up, and a sign-in it started.
    Q_INVOKABLE void cancel();
    // Puts the redirect address on the clipboard, as plain text.
    Q_INVOKABLE void copyRedirectURI() const;
    // The console's pages, for the project of the imported file when there is one.
    Q_INVOKABLE void openCredentials() const;
    Q_INVOKABLE void openDriveLibrary() const;
    Q_INVOKABLE void openPublishingSettings() const;
    // Whether a dropped address is a client file to read: a local file whose name ends ".json".
    Q_INVOKABLE bool canImport(const QUrl& url) const;
    // Reads the client file: its ID, secret and project fill the set-up; else the reason shows
    // and the details stay as they were.
    Q_INVOKABLE void importFile(const QUrl& url);

signals:
    void stepChanged();
    void canGoOnChanged();
    void confirmedProductionChanged();
    void displayNameChanged();
    void clientIDChanged();
    void clientSecretChanged();
    void clientSecretHintChanged();
    void importChanged();
    void statusChanged();
    void workingChanged();
    void done();

private:
    QCoro::Task<void> connectDrive();
    void setStep(int step);
    void setStatus(const QString& status);
    void setWorking(bool working);

    int step_ = 0;
    bool confirmedProduction_ = false;
    QString displayName_ = QStringLiteral("Google Drive");
    QString clientID_;
    QString clientSecret_;
    std::optional<QString> projectID_;
    QString importedFrom_;
    QString importError_;
    std::optional<QString> status_;
    bool working_ = false;
    CancellationToken cancel_;
};

}  // namespace zephrilon
