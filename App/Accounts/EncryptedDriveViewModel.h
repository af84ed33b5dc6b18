#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

#include "App/Accounts/ModelBoundViewModel.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class AppModel;

// The encrypted-drive sheet: a folder on one of the user's drives (never an encrypted one)
// whose files, and optionally names, are encrypted on this computer, with a passphrase typed
// twice and the user's word that it is saved. "Create" adds it through the model; the sheet
// ends (done()) on "Cancel", or after a creation that leaves the model's lastError empty.
// Otherwise it stays open with everything typed. The passphrase is kept here and handed to the
// model once; it is written nowhere.
class EncryptedDriveViewModel : public ModelBoundViewModel {
    Q_OBJECT
    QML_ELEMENT

    // Texts.
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(QString whereTitle READ whereTitle CONSTANT)
    Q_PROPERTY(QString driveLabel READ driveLabel CONSTANT)
    Q_PROPERTY(QString folderLabel READ folderLabel CONSTANT)
    Q_PROPERTY(QString folderHelp READ folderHelp CONSTANT)
    Q_PROPERTY(QString nameLabel READ nameLabel CONSTANT)
    Q_PROPERTY(QString noBaseText READ noBaseText CONSTANT)
    Q_PROPERTY(QString passphraseTitle READ passphraseTitle CONSTANT)
    Q_PROPERTY(QString passphrasePlaceholder READ passphrasePlaceholder CONSTANT)
    Q_PROPERTY(QString confirmationPlaceholder READ confirmationPlaceholder CONSTANT)
    Q_PROPERTY(QString encryptNamesLabel READ encryptNamesLabel CONSTANT)
    Q_PROPERTY(QString warningTitle READ warningTitle CONSTANT)
    Q_PROPERTY(QString writeItDown READ writeItDown CONSTANT)
    Q_PROPERTY(QString noRecovery READ noRecovery CONSTANT)
    // Where the passphrase is kept, after the secret store this computer has.
    Q_PROPERTY(QString keptWhere READ keptWhere CONSTANT)
    Q_PROPERTY(QString acknowledgeLabel READ acknowledgeLabel CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QString createTitle READ createTitle CONSTANT)

    // The drives an encrypted drive can live on (every drive that is not encrypted itself), in
    // the model's order: one map each with "id" (the domain identifier) and "name".
    Q_PROPERTY(QVariantList bases READ bases NOTIFY basesChanged)
    // The chosen one's position in `bases`; -1 when there is none.
    Q_PROPERTY(int baseIndex READ baseIndex WRITE setBaseIndex NOTIFY baseChanged)
    Q_PROPERTY(bool hasBase READ hasBase NOTIFY baseChanged)

    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY inputChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY inputChanged)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY inputChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY inputChanged)
    Q_PROPERTY(
        bool encryptFilenames READ encryptFilenames WRITE setEncryptFilenames NOTIFY inputChanged)
    Q_PROPERTY(bool acknowledged READ acknowledged WRITE setAcknowledged NOTIFY inputChanged)
    // The passphrase shows in clear (the confirmation never does).
    Q_PROPERTY(bool revealed READ revealed WRITE setRevealed NOTIFY revealedChanged)
    // "Show", or "Hide" while revealed.
    Q_PROPERTY(QString revealTitle READ revealTitle NOTIFY revealedChanged)

    // The one line under the passphrase fields, "" for none, and whether it warns.
    Q_PROPERTY(QString message READ message NOTIFY inputChanged)
    Q_PROPERTY(bool messageWarns READ messageWarns NOTIFY inputChanged)
    // What name encryption means, after the switch.
    Q_PROPERTY(QString explanation READ explanation NOTIFY inputChanged)
    Q_PROPERTY(bool mismatched READ mismatched NOTIFY inputChanged)
    // Everything needed is there; "Create" also waits for the model.
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY inputChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool createEnabled READ createEnabled NOTIFY createEnabledChanged)
public:
    static constexpr int shortestPassphrase = 8;

    explicit EncryptedDriveViewModel(QObject* parent = nullptr);

    QString title() const { return QStringLiteral("Encrypted drive"); }
    QString intro() const;
    QString whereTitle() const { return QStringLiteral("Where it lives"); }
    QString driveLabel() const { return QStringLiteral("Drive"); }
    QString folderLabel() const { return QStringLiteral("Folder"); }
    QString folderHelp() const {
        return QStringLiteral("A folder on that drive. It is created if it is not there.");
    }
    QString nameLabel() const { return QStringLiteral("Name in File Manager"); }
    QString noBaseText() const;
    QString passphraseTitle() const { return QStringLiteral("Passphrase"); }
    QString passphrasePlaceholder() const { return QStringLiteral("At least 8 characters"); }
    QString confirmationPlaceholder() const { return QStringLiteral("Type it again"); }
    QString encryptNamesLabel() const {
        return QStringLiteral("Encrypt file and folder names too");
    }
    QString warningTitle() const { return QStringLiteral("There is no recovery"); }
    QString writeItDown() const;
    QString noRecovery() const;
    QString keptWhere() const;
    QString acknowledgeLabel() const {
        return QStringLiteral("I have saved my passphrase somewhere safe");
    }
    QString cancelTitle() const { return QStringLiteral("Cancel"); }
    QString createTitle() const { return QStringLiteral("Create"); }

    QVariantList bases() const;
    int baseIndex() const;
    void setBaseIndex(int index);
    bool hasBase() const { return base().has_value(); }
    // The chosen drive, else the first that is not encrypted, else none.
    std::optional<RuntimeConfig::Drive> base() const;

    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder);
    const QString& displayName() const { return displayName_; }
    void setDisplayName(const QString& name);
    const QString& passphrase() const { return passphrase_; }
    void setPassphrase(const QString& passphrase);
    const QString& confirmation() const { return confirmation_; }
    void setConfirmation(const QString& confirmation);
    bool encryptFilenames() const { return encryptFilenames_; }
    void setEncryptFilenames(bool on);
    bool acknowledged() const { return acknowledged_; }
    void setAcknowledged(bool acknowledged);
    bool revealed() const { return revealed_; }
    void setRevealed(bool revealed);
    QString revealTitle() const;

    QString message() const;
    bool messageWarns() const { return mismatched(); }
    QString explanation() const;
    bool mismatched() const { return !confirmation_.isEmpty() && confirmation_ != passphrase_; }
    bool canCreate() const;
    bool busy() const;
    bool createEnabled() const { return canCreate() && !busy(); }

    // Characters as the user sees them (grapheme clusters): an accented letter typed as two
    // code points, or a family emoji of seven, is one.
    static int perceivedLength(const QString& text);

    // Adds the encrypted drive through the model with what was typed, as typed; ends the sheet
    // when the model reports nothing.
    Q_INVOKABLE void create();
    Q_INVOKABLE void cancel();

signals:
    void basesChanged();
    void baseChanged();
    void inputChanged();
    void revealedChanged();
    void busyChanged();
    void createEnabledChanged();
    void done();

private:
    // Its model gives the drives and the busy flag, and adds the encrypted drive.
    void modelReplaced(AppModel* app) override;
    QCoro::Task<void> add(RuntimeConfig::Drive base);
    QList<RuntimeConfig::Drive> candidates() const;
    void changed();

    std::optional<QString> baseID_;
    QString folder_ = QStringLiteral("Encrypted");
    QString displayName_ = QStringLiteral("Encrypted");
    QString passphrase_;
    QString confirmation_;
    bool encryptFilenames_ = true;
    bool revealed_ = false;
    bool acknowledged_ = false;
};

}  // namespace zephrilon
