/*
 * Backs the privacy sheet with fixed wording plus three values that follow the app model and the
 * update service. refresh turns the model's stored items into display rows and caches the transfer
 * address and check-in host, emitting changed only when something differs; it runs once here and
 * again on every signal AppModel declares. The search switch passes through to the model and the
 * counting switch to the service, each forwarding its owner's change signal. reveal indexes
 * items_, which refresh keeps in step with rows_.
 */
#include "App/Updates/PrivacyViewModel.h"

#include <QDir>
#include <QMetaMethod>

#include "App/Text/DisplayPath.h"
#include "App/Updates/UpdateService.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/Desktop/Workspace.h"

namespace zephrilon {

PrivacyViewModel::PrivacyViewModel(AppModel& model, UpdateService& updates, QObject* parent)
    : QObject(parent), model_(model), updates_(updates) {
    refresh();
    // Every publish of the model reads the items again.
    const QMetaMethod reread = metaObject()->method(metaObject()->indexOfSlot("refresh()"));
    const QMetaObject& published = AppModel::staticMetaObject;
    // Starting at methodOffset skips the signals AppModel inherits, such as destroyed, so only its
    // own signals cause a reread.
    for (int i = published.methodOffset(); i < published.methodCount(); ++i) {
        if (published.method(i).methodType() == QMetaMethod::Signal) {
            connect(&model, published.method(i), this, reread);
        }
    }
    // These are forwarded as well as the blanket refresh because the search properties read the
    // model directly and notify on their own signals, not on changed.
    connect(&model, &AppModel::spotlightEnabledChanged, this,
            &PrivacyViewModel::searchEnabledChanged);
    connect(&model, &AppModel::spotlightNoticeChanged, this,
            &PrivacyViewModel::searchNoticeChanged);
    // counted reads the stored setting each time, so forwarding the service's signal is all its
    // notification needs.
    connect(&updates, &UpdateService::isCountedChanged, this, &PrivacyViewModel::countedChanged);
}

void PrivacyViewModel::refresh() {
    // items_ is kept beside rows_ so that a row index from the sheet reaches the same item in
    // reveal.
    items_ = model_.storedItems();
    QVariantList rows;
    const QString home = QDir::homePath();
    // divider compares each path with the last item's, so it is false for the last row and for any
    // other row with that same path; with no items no row is built.
    const QString lastPath = items_.isEmpty() ? QString() : items_.last().path;
    for (const AppModel::StoredItem& item : std::as_const(items_)) {
        // A protected item gets the ready pill; any other gets attention carrying its protection
        // text.
        const Health health =
            item.isProtected ? Health::ready() : Health::attention(item.protection);
        rows.append(QVariantMap{
            {QStringLiteral("title"), item.title},
            {QStringLiteral("detail"), item.detail},
            {QStringLiteral("path"), DisplayPath::display(item.path, home)},
            {QStringLiteral("health"), QVariant::fromValue(health)},
            {QStringLiteral("canReveal"), item.canReveal},
            {QStringLiteral("divider"), item.path != lastPath},
        });
    }
    // A missing daemon description becomes an empty string, which is what endpoint returns then.
    const QString endpoint = model_.daemonEndpointDescription().value_or(QString());
    const std::optional<QUrl> checkIn = updates_.endpoint();
    // An empty host means no check-in is set up or its address or key was refused; hasCheckIn,
    // leaves and countingCaption all follow from it.
    const QString checkInHost = checkIn ? checkIn->host() : QString();
    // The model publishes often (transfer progress, say): the pane is redrawn only for news.
    if (rows == rows_ && endpoint == endpoint_ && checkInHost == checkInHost_) {
        return;
    }
    // All three cached values are replaced together before one changed signal, which every NOTIFY
    // changed property shares.
    rows_ = std::move(rows);
    endpoint_ = endpoint;
    checkInHost_ = checkInHost;
    emit changed();
}

QString PrivacyViewModel::introduction() const {
    return QStringLiteral(
        "There is no Zephrilon account, and no Zephrilon server. Your computer connects straight "
        "to your own storage \u2014 nothing passes through us, because there is no \u201Cus\u201D "
        "in the path to look at it.");
}

QString PrivacyViewModel::loopbackNote() const {
    return QStringLiteral(
        "A loopback address: it accepts connections from this computer only, and is not "
        "reachable from the network.");
}

void PrivacyViewModel::reveal(int row) const {
    // A row index may be out of range after a refresh shrank the list; such calls do nothing.
    if (row < 0 || row >= items_.size()) {
        return;
    }
    const AppModel::StoredItem& item = items_.at(row);
    // An item without a URL has nothing to show in the file manager.
    if (item.url) {
        Workspace::revealFile(item.url->toLocalFile());
    }
}

QString PrivacyViewModel::searchCaption() const {
    return QStringLiteral(
        "Adds the names of catalogued files to this computer's desktop search (GNOME and KDE "
        "Plasma), so the Super key and part of a name find a file that lives in a cloud and was "
        "never downloaded. Opening a result shows it in the file manager.");
}

QString PrivacyViewModel::searchLocalNote() const {
    return QStringLiteral(
        "The index is local to this computer. It is off until you turn it on because it means "
        "filenames exist somewhere outside Zephrilon; turning it off removes them again.");
}

QString PrivacyViewModel::leaves() const {
    // Uses the cached host, so this text changes only when refresh sees a new host and emits
    // changed.
    if (!hasCheckIn()) {
        return QStringLiteral("Nothing. No update check is set up in this copy of Zephrilon.");
    }
    return QStringLiteral(
               "One thing, and only when Zephrilon asks for it: a check for a newer version, "
               "against ") +
           checkInHost_ + u'.';
}

QString PrivacyViewModel::leavesIdentifierNote() const {
    return QStringLiteral(
        "It carries two things and nothing else: a random identifier made once on this "
        "computer, and the version you are running. No account, nothing about your drives, "
        "nothing about your files. The identifier exists only to count how many installations "
        "there are \u2014 it is not the computer's hardware id, it is not linked to you, and it "
        "is used for nothing else.");
}

QString PrivacyViewModel::leavesLimitNote() const {
    return QStringLiteral(
        "Being honest about the limit: any request reveals your IP address and that someone is "
        "running Zephrilon. That is true of every app that can update itself, and it was "
        "already true here before this check existed. There is no analytics, no crash "
        "reporting and no usage data of any kind.");
}

bool PrivacyViewModel::counted() const {
    return updates_.isCounted();
}

void PrivacyViewModel::setCounted(bool counted) {
    // The service writes and emits isCountedChanged only when the stored value differs, and the
    // constructor forwards that as countedChanged.
    updates_.setCounted(counted);
}

QString PrivacyViewModel::countingCaption() const {
    if (!hasCheckIn()) {
        return QStringLiteral(
            "No update check is set up in this copy of Zephrilon, so nothing is sent and nothing "
            "is counted, whichever way this is set.");
    }
    return QStringLiteral(
        "Sends a random identifier with the update check, so we can tell how many people are "
        "using Zephrilon and which versions are still out there. Switch it off and the check "
        "still happens \u2014 it simply carries nothing.");
}

QString PrivacyViewModel::limits() const {
    // Without a keyring the key lies in a file beside the others, which a backup takes along.
    if (Keychain::usesFileStore()) {
        return QStringLiteral(
            "These files are readable only by your user account, and your cloud passwords are "
            "encrypted with a key kept in a file only this account can read. That covers a "
            "stolen disk with disk encryption on, and other accounts on this computer.");
    }
    return QStringLiteral(
        "These files are readable only by your user account, and your cloud passwords are "
        "encrypted with a key held in your login keyring. That covers a backup, a stolen disk "
        "with disk encryption on, and other accounts on this computer.");
}

QString PrivacyViewModel::limitsCaveat() const {
    // limits and this caveat make the same store check, so both name the same place for the key.
    return QStringLiteral(
               "It does not protect against something already running as you "
               "\u2014 that could read ") +
           (Keychain::usesFileStore() ? QStringLiteral("that file")
                                      : QStringLiteral("the keyring")) +
           QStringLiteral(
               " too. No app that has to reconnect on its own can do better, and we would "
               "rather say so than imply otherwise.");
}

}  // namespace zephrilon
