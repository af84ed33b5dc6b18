#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QDir>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <optional>

#include "App/Accounts/ModelBoundViewModel.h"
#include "App/Accounts/OptionFieldsModel.h"
#include "App/Accounts/SetupGuideModel.h"
#include "Shared/Rclone/Provider.h"

namespace zephrilon {

class AppModel;

// The add-a-drive sheet: first the user picks a backend from the provider catalogue, searching
// it; then names the drive, fills in the backend's options with its setup guide at hand, and adds
// it through the model. Google Drive ("drive") goes to its own set-up instead of the second step.
// The sheet ends (done()) on "Cancel", or once the model's add has returned, whatever came of
// it: the model reports a failure in its lastError. What cannot work is refused before anything
// is sent: a name of only spaces, a required option left empty, and a Local Disk drive without
// its folder (chosen in a folder chooser or typed; "~" stands for the home folder).
class AddDriveViewModel : public ModelBoundViewModel {
    Q_OBJECT
    QML_ELEMENT

    // Both steps.
    Q_PROPERTY(bool configuring READ configuring NOTIFY selectedChanged)
    Q_PROPERTY(QString title READ title NOTIFY headerChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY headerChanged)

    // Choosing a backend.
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder CONSTANT)
    // The backends the search keeps, in the catalogue's order: one map each with "name" (the
    // rclone type), "title" and "symbol".
    Q_PROPERTY(QVariantList backends READ backends NOTIFY backendsChanged)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    // Set when "drive" is picked; the Google Drive set-up shows while it is.
    Q_PROPERTY(bool showingDriveWizard READ showingDriveWizard WRITE setShowingDriveWizard NOTIFY
                   showingDriveWizardChanged)

    // Configuring it.
    Q_PROPERTY(QString nameLabel READ nameLabel CONSTANT)
    Q_PROPERTY(QString nameHelp READ nameHelp CONSTANT)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(zephrilon::OptionFieldsModel* fields READ fields CONSTANT)
    Q_PROPERTY(zephrilon::SetupGuideModel* guide READ guide CONSTANT)
    Q_PROPERTY(QString backTitle READ backTitle CONSTANT)
    Q_PROPERTY(QString addTitle READ addTitle CONSTANT)
    // The folder of a Local Disk drive: shown for that backend only.
    Q_PROPERTY(bool needsFolder READ needsFolder NOTIFY selectedChanged)
    Q_PROPERTY(QString folderLabel READ folderLabel CONSTANT)
    Q_PROPERTY(QString folderHelp READ folderHelp CONSTANT)
    Q_PROPERTY(QString folderPlaceholder READ folderPlaceholder CONSTANT)
    Q_PROPERTY(QString chooseFolderTitle READ chooseFolderTitle CONSTANT)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    // Where the folder chooser opens, with nothing chosen in it: the home folder.
    Q_PROPERTY(QUrl chooserFolder READ chooserFolder CONSTANT)
    // Why the folder typed or chosen cannot be shown ("" when it can, or none is given).
    Q_PROPERTY(QString folderRefusal READ folderRefusal NOTIFY canAddChanged)
    // The name holds more than spaces, every required option and a Local Disk drive's folder
    // are filled in, and the model is not busy.
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)
    // Why "Add drive" is off while the model is free: what is still to fill in ("" for nothing).
    Q_PROPERTY(QString addHint READ addHint NOTIFY canAddChanged)
    // What the add reports while it runs, such as its browser sign-in ("" for nothing).
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
public:
    explicit AddDriveViewModel(QObject* parent = nullptr);

    bool configuring() const { return selected_.has_value(); }
    QString title() const;
    QString subtitle() const;

    const QString& search() const { return search_; }
    void setSearch(const QString& search);
    QString searchPlaceholder() const { return QStringLiteral("Search backends"); }
    QVariantList backends() const;
    // The providers the search keeps: all while it is empty; else those whose name, lower-cased
    // description or friendly name holds the search in lower case.
    QList<Provider> filteredProviders() const;
    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    bool showingDriveWizard() const { return showingDriveWizard_; }
    void setShowingDriveWizard(bool showing);

    QString nameLabel() const { return QStringLiteral("Name in File Manager"); }
    QString nameHelp() const {
        return QStringLiteral("This is what the drive is called in your file manager's sidebar.");
    }
    const QString& displayName() const { return displayName_; }
    void setDisplayName(const QString& name);
    OptionFieldsModel* fields() const { return fields_; }
    SetupGuideModel* guide() const { return guide_; }
    QString backTitle() const { return QStringLiteral("Back"); }
    QString addTitle() const { return QStringLiteral("Add drive"); }
    bool needsFolder() const;
    QString folderLabel() const { return QStringLiteral("Folder"); }
    QString folderHelp() const {
        return QStringLiteral("The folder on this computer that the drive shows.");
    }
    QString folderPlaceholder() const { return QStringLiteral("/home/you/Documents"); }
    QString chooseFolderTitle() const { return QStringLiteral("Choose\u2026"); }
    QUrl chooserFolder() const { return QUrl::fromLocalFile(QDir::homePath()); }
    QString folderRefusal() const;
    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder);
    bool canAdd() const;
    QString addHint() const;
    // The values the add sends: the options filled in, and a Local Disk drive's folder.
    QMap<QString, QString> values() const;
    const QString& status() const { return status_; }

    // The symbol the backend list shows for an rclone backend type.
    static QString symbol(const QString& backend);

    // Picks the catalogue's backend of this name: "drive" shows the Google Drive set-up; any
    // other starts the second step with the backend's title as name and its preset values.
    Q_INVOKABLE void choose(const QString& name);
    // Takes the folder a folder chooser gave.
    Q_INVOKABLE void chooseFolder(const QUrl& folder);
    // Back to the list; the name and values stay until the next backend is picked.
    Q_INVOKABLE void back();
    Q_INVOKABLE void cancel();
    // Adds the drive through the model with the values filled in, then ends the sheet.
    Q_INVOKABLE void add();

signals:
    void selectedChanged();
    void headerChanged();
    void searchChanged();
    void backendsChanged();
    void showingDriveWizardChanged();
    void displayNameChanged();
    void canAddChanged();
    void folderChanged();
    void statusChanged();
    void done();

private:
    // Its model gives the providers and the busy flag, and adds the drive.
    void modelReplaced(AppModel* app) override;
    QCoro::Task<void> addDrive(Provider provider, QString displayName,
                               QMap<QString, QString> values);

    std::optional<Provider> selected_;
    QString search_;
    QString displayName_;
    QString folder_;
    bool showingDriveWizard_ = false;
    QString status_;
    OptionFieldsModel* fields_;
    SetupGuideModel* guide_;
};

}  // namespace zephrilon
