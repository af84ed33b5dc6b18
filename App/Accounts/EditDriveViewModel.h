#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "App/Accounts/ModelBoundViewModel.h"
#include "App/Accounts/OptionFieldsModel.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class AppModel;

// The edit-drive sheet: the drive's name in the file manager and the settings of its rclone
// remote, loaded through the model when the sheet appears and shown with the option fields of
// the add-a-drive sheet. "Save" writes back only what the user changed, then renames the drive
// when the name differs, and ends the sheet (done()): the model reports a failure in its
// lastError. A write the service left unanswered past its limit keeps the sheet open instead,
// saying that the change may not have been made, with the drive's settings read again.
//
// Stored secrets never reach the form: a secret field starts empty, with a placeholder saying
// that one is saved, and the view-model keeps only which secrets are set. A secret is sent
// only when a new one is typed.
class EditDriveViewModel : public ModelBoundViewModel {
    Q_OBJECT
    QML_ELEMENT
    // The drive to edit, by its domain identifier; load() takes it from the model's drives.
    Q_PROPERTY(QString domainIdentifier READ domainIdentifier WRITE setDomainIdentifier NOTIFY
                   driveChanged)

    Q_PROPERTY(QString title READ title CONSTANT)
    // The drive's rclone backend type, as it is ("s3").
    Q_PROPERTY(QString backend READ backend NOTIFY driveChanged)
    // True until the settings are in, or the drive is found gone.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The drive was no longer in the model's list when the sheet opened: nothing to edit.
    Q_PROPERTY(bool gone READ gone NOTIFY loadingChanged)
    Q_PROPERTY(QString goneText READ goneText CONSTANT)

    Q_PROPERTY(QString nameLabel READ nameLabel CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // While the name differs from the drive's, white space included.
    Q_PROPERTY(bool showsRenameWarning READ showsRenameWarning NOTIFY nameChanged)
    Q_PROPERTY(QString renameWarning READ renameWarning CONSTANT)

    // Whether the drive's backend is in the catalogue: only then are option fields shown.
    Q_PROPERTY(bool hasOptions READ hasOptions NOTIFY loadingChanged)
    Q_PROPERTY(zephrilon::OptionFieldsModel* fields READ fields CONSTANT)

    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QString saveTitle READ saveTitle CONSTANT)
    // A name is typed (spaces count), nothing is being saved and the model is not busy.
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    // While "Save" writes, and what the sheet says meanwhile.
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString savingText READ savingText CONSTANT)
    // What became of a save that did not end the sheet; empty otherwise.
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
public:
    explicit EditDriveViewModel(QObject* parent = nullptr);

    const QString& domainIdentifier() const { return domainIdentifier_; }
    void setDomainIdentifier(const QString& identifier);

    QString title() const { return QStringLiteral("Edit drive"); }
    const QString& backend() const { return drive_.backend; }
    bool loading() const { return loading_; }
    bool gone() const { return gone_; }
    QString goneText() const { return QStringLiteral("This drive is no longer there."); }

    QString nameLabel() const { return QStringLiteral("Name in File Manager"); }
    const QString& name() const { return name_; }
    void setName(const QString& name);
    bool showsRenameWarning() const { return name_ != drive_.displayName; }
    QString renameWarning() const;

    bool hasOptions() const { return hasOptions_; }
    OptionFieldsModel* fields() const { return fields_; }
    // The secret options that hold a value in rclone's configuration, by name.
    const QSet<QString>& storedSecrets() const { return storedSecrets_; }

    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    QString saveTitle() const { return QStringLiteral("Save"); }
    bool canSave() const;
    bool saving() const { return saving_; }
    QString savingText() const { return QStringLiteral("Saving\u2026"); }
    const QString& note() const { return note_; }

    // What "Save" sends: the values of the options shown that are not empty and differ from
    // the loaded ones (a secret: that is typed), never "type" or "token".
    QMap<QString, QString> changes() const;

    // Takes the drive from the model's drives and loads its settings; once per sheet. A drive
    // that is not there ends the loading as gone.
    Q_INVOKABLE void load();
    // Writes the changes and the new name through the model, then ends the sheet.
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

signals:
    void driveChanged();
    void loadingChanged();
    void nameChanged();
    void canSaveChanged();
    void savingChanged();
    void noteChanged();
    void done();

private:
    // Its model gives the drives, the provider catalogue and the busy flag, and reads and changes
    // the drive.
    void modelReplaced(AppModel* app) override;
    // Reads the drive's settings into the form. Read again after a save, settings that cannot
    // be read leave the form as it is; false then.
    QCoro::Task<bool> loadSettings();
    void setSaving(bool saving);
    void setNote(const QString& note);
    QCoro::Task<void> write(RuntimeConfig::Drive drive, QMap<QString, QString> changes,
                            QString name);

    QString domainIdentifier_;
    RuntimeConfig::Drive drive_;
    bool loaded_ = false;  // load() has taken the drive
    bool loading_ = true;
    bool gone_ = false;
    bool saving_ = false;
    QString note_;
    QString name_;
    bool hasOptions_ = false;
    // The settings as loaded, secrets left out.
    QMap<QString, QString> settings_;
    QSet<QString> storedSecrets_;
    OptionFieldsModel* fields_;
};

}  // namespace zephrilon
