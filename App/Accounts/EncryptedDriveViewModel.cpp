/*
 * Backs the encrypted-drive sheet. It offers the app model's drives that are not themselves crypt
 * drives as places to put the new drive, and keeps what the user types: folder, name, passphrase,
 * confirmation and the two switches. From these it works out the warning line and whether Create
 * is enabled. Every setter that changes input goes through changed(), which re-announces the base,
 * the input and the create state together. create() starts the add() coroutine, which awaits the
 * model and emits done() only when the model then reports no error.
 */
#include "App/Accounts/EncryptedDriveViewModel.h"

#include <QTextBoundaryFinder>
#include <QVariantMap>

#include "App/Model/AppModel.h"
#include "Platform/Desktop/Keychain.h"

namespace zephrilon {

namespace {

// Drives with this backend are already encrypted and are left out of candidates(), so the picker
// never offers one as a base.
const QString cryptBackend = QStringLiteral("crypt");

}  // namespace

EncryptedDriveViewModel::EncryptedDriveViewModel(QObject* parent) : ModelBoundViewModel(parent) {}

// When app is null nothing is connected, but the signals below still fire so that views re-read
// their values.
void EncryptedDriveViewModel::modelReplaced(AppModel* app) {
    if (app) {
        // A change to the drive list can add or remove the chosen base, so both the list and every
        // derived input property are re-announced.
        connect(app, &AppModel::drivesChanged, this, [this] {
            emit basesChanged();
            changed();
        });
        // createEnabled is canCreate() && !busy(), so it changes together with busy.
        connect(app, &AppModel::isBusyChanged, this, [this] {
            emit busyChanged();
            emit createEnabledChanged();
        });
    }
    // The picker's first choice is also what "Create" uses.
    if (const auto first = base()) {
        // base() returns the stored ID's drive while it is still listed, and otherwise the first
        // candidate. Storing its ID turns that fallback into the explicit choice, so a later
        // reordering of the drives does not move it.
        baseID_ = first->domainIdentifier;
    }
    emit basesChanged();
    emit busyChanged();
    changed();
}

// Emits all three signals even when only one input changed, so every dependent property such as
// message or canCreate is re-read.
void EncryptedDriveViewModel::changed() {
    emit baseChanged();
    emit inputChanged();
    emit createEnabledChanged();
}

QString EncryptedDriveViewModel::intro() const {
    return QStringLiteral(
        "Files are encrypted on this computer before they are uploaded. Your provider stores "
        "them, but cannot read them \u2014 not the contents, and not the names.");
}

QString EncryptedDriveViewModel::noBaseText() const {
    return QStringLiteral(
        "Connect a drive first \u2014 an encrypted drive is a folder on one you already have.");
}

QString EncryptedDriveViewModel::writeItDown() const {
    return QStringLiteral(
        "Write the passphrase down somewhere safe before you continue \u2014 a password manager "
        "is ideal.");
}

QString EncryptedDriveViewModel::noRecovery() const {
    return QStringLiteral(
        "If you lose it, these files are gone. Zephrilon cannot recover them and neither can "
        "your provider: nobody else ever has the key. That is what makes the encryption worth "
        "having, and it is not reversible.");
}

QString EncryptedDriveViewModel::keptWhere() const {
    // Where the key of rclone's configuration lies: the login keyring, or, on a computer
    // without one, the file store.
    const QString unlocked = Keychain::usesFileStore()
                                 ? QStringLiteral(
                                       "with the key kept in a file only this account "
                                       "can read.")
                                 : QStringLiteral("unlocked by your login keyring.");
    return QStringLiteral(
               "To keep working without asking you every time, the passphrase is stored on this "
               "computer in the same encrypted configuration as your other credentials, ") +
           unlocked;
}

// Keeps the model's order and is empty when there is no model.
QList<RuntimeConfig::Drive> EncryptedDriveViewModel::candidates() const {
    QList<RuntimeConfig::Drive> found;
    if (const AppModel* app = appModel()) {
        for (const RuntimeConfig::Drive& drive : app->drives()) {
            if (drive.backend != cryptBackend) {
                found.append(drive);
            }
        }
    }
    return found;
}

// Has the same order as candidates(), so baseIndex is a valid row index into this list.
QVariantList EncryptedDriveViewModel::bases() const {
    QVariantList rows;
    for (const RuntimeConfig::Drive& drive : candidates()) {
        rows.append(QVariantMap{{QStringLiteral("id"), drive.domainIdentifier},
                                {QStringLiteral("name"), drive.displayName}});
    }
    return rows;
}

std::optional<RuntimeConfig::Drive> EncryptedDriveViewModel::base() const {
    const AppModel* app = appModel();
    if (!app) {
        return std::nullopt;
    }
    // The stored ID is searched among all of the model's drives, not only the candidates. If that
    // drive has gone, the code falls through to the first candidate.
    if (baseID_) {
        for (const RuntimeConfig::Drive& drive : app->drives()) {
            if (drive.domainIdentifier == *baseID_) {
                return drive;
            }
        }
    }
    const QList<RuntimeConfig::Drive> offered = candidates();
    return offered.isEmpty() ? std::nullopt : std::optional(offered.first());
}

// indexOf compares whole Drive values, and it also yields -1 when the chosen drive is not among
// the candidates.
int EncryptedDriveViewModel::baseIndex() const {
    const auto chosen = base();
    if (!chosen) {
        return -1;
    }
    return int(candidates().indexOf(*chosen));
}

void EncryptedDriveViewModel::setBaseIndex(int index) {
    const QList<RuntimeConfig::Drive> offered = candidates();
    // An out-of-range index, such as -1 from an empty picker, is ignored, and so is picking the
    // drive already chosen, so no signal fires.
    if (index < 0 || index >= offered.size() || baseID_ == offered[index].domainIdentifier) {
        return;
    }
    baseID_ = offered[index].domainIdentifier;
    changed();
}

void EncryptedDriveViewModel::setFolder(const QString& folder) {
    // Like every setter here, this one notifies only on a real change, so a binding that writes
    // back the same value emits nothing.
    if (folder_ != folder) {
        folder_ = folder;
        changed();
    }
}

void EncryptedDriveViewModel::setDisplayName(const QString& name) {
    if (displayName_ != name) {
        displayName_ = name;
        changed();
    }
}

void EncryptedDriveViewModel::setPassphrase(const QString& passphrase) {
    if (passphrase_ != passphrase) {
        passphrase_ = passphrase;
        changed();
    }
}

void EncryptedDriveViewModel::setConfirmation(const QString& confirmation) {
    if (confirmation_ != confirmation) {
        confirmation_ = confirmation;
        changed();
    }
}

void EncryptedDriveViewModel::setEncryptFilenames(bool on) {
    if (encryptFilenames_ != on) {
        encryptFilenames_ = on;
        changed();
    }
}

void EncryptedDriveViewModel::setAcknowledged(bool acknowledged) {
    if (acknowledged_ != acknowledged) {
        acknowledged_ = acknowledged;
        changed();
    }
}

void EncryptedDriveViewModel::setRevealed(bool revealed) {
    if (revealed_ != revealed) {
        revealed_ = revealed;
        // Revealing has its own signal because it affects neither validation nor Create.
        emit revealedChanged();
    }
}

QString EncryptedDriveViewModel::revealTitle() const {
    return revealed_ ? QStringLiteral("Hide") : QStringLiteral("Show");
}

QString EncryptedDriveViewModel::message() const {
    // A mismatch outranks length. With passphrase "abc" and no confirmation, the result is "Use at
    // least 8 characters.". With "abcdefgh" confirmed as "abc", it is "These do not match.". An
    // empty passphrase gives no line.
    if (mismatched()) {
        return QStringLiteral("These do not match.");
    }
    if (!passphrase_.isEmpty() && perceivedLength(passphrase_) < shortestPassphrase) {
        return QStringLiteral("Use at least 8 characters.");
    }
    return QString();
}

QString EncryptedDriveViewModel::explanation() const {
    return encryptFilenames_ ? QStringLiteral(
                                   "Your provider sees neither the contents nor what anything is "
                                   "called.")
                             : QStringLiteral(
                                   "Names stay readable to your provider, which makes the folder "
                                   "easier to browse on their website.");
}

bool EncryptedDriveViewModel::canCreate() const {
    // Length counts graphemes, not QChars. The confirmation must match exactly, and the folder and
    // name must be non-empty, but they are not trimmed.
    return hasBase() && !folder_.isEmpty() && !displayName_.isEmpty() &&
           perceivedLength(passphrase_) >= shortestPassphrase && confirmation_ == passphrase_ &&
           acknowledged_;
}

bool EncryptedDriveViewModel::busy() const {
    const AppModel* app = appModel();
    return app && app->isBusy();
}

int EncryptedDriveViewModel::perceivedLength(const QString& text) {
    // toNextBoundary() returns the next cluster end, or -1 at the end of the text, so each step
    // counts one cluster and empty text gives 0. For example, "e" followed by a combining acute
    // accent is two QChars but counts as 1.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (boundaries.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

void EncryptedDriveViewModel::create() {
    const auto chosen = base();
    // Rechecks createEnabled, so a call while the form is incomplete or the model is busy does
    // nothing.
    if (!chosen || !createEnabled()) {
        return;
    }
    // The task is not awaited; create() returns once add() first suspends.
    add(*chosen);
}

// The drive is taken by value so the coroutine owns it across the suspension. The typed fields are
// passed when the call starts.
QCoro::Task<void> EncryptedDriveViewModel::add(RuntimeConfig::Drive base) {
    // These guards detect whether this view model or the model was destroyed while the add was in
    // flight.
    const QPointer<EncryptedDriveViewModel> self(this);
    const QPointer<AppModel> app(appModel());
    co_await app->addEncryptedDrive(std::move(base), folder_, displayName_, passphrase_,
                                    encryptFilenames_);
    // If the model reports an error, done() is not emitted and the sheet stays open with its
    // input.
    if (self && app && !app->lastError()) {
        emit self->done();
    }
}

void EncryptedDriveViewModel::cancel() {
    // Only closes the sheet; an add already in flight keeps running.
    emit done();
}

}  // namespace zephrilon
