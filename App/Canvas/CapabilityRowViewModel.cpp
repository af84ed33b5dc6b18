/*
 * Builds the three capability cards for the canvas from the app model's drives and its assistant
 * permissions. The static cards(encryptedCount, sharedCount) holds every text and choice, so it
 * can be driven with plain numbers; the instance cards() only counts from the model and passes the
 * numbers on. Both model signals are forwarded as cardsChanged, which makes QML read the list
 * again.
 */
#include "App/Canvas/CapabilityRowViewModel.h"

#include <algorithm>

#include "App/Agent/AgentPermissions.h"
#include "App/Model/AppModel.h"

namespace zephrilon {

namespace {

// Empty for exactly one and "s" otherwise. Callers pass only counts of at least one, giving "1
// encrypted drive" and "3 encrypted drives".
QString plural(int count) {
    return count == 1 ? QString() : QStringLiteral("s");
}

// The keys are the ones QML reads by name from each card.
QVariantMap card(const QString& id, const QString& symbol, const QString& title,
                 const QString& detail, const QString& action, bool active) {
    return {
        {QStringLiteral("id"), id},         {QStringLiteral("symbol"), symbol},
        {QStringLiteral("title"), title},   {QStringLiteral("detail"), detail},
        {QStringLiteral("action"), action}, {QStringLiteral("active"), active},
    };
}

}  // namespace

CapabilityRowViewModel::CapabilityRowViewModel(AppModel& model, QObject* parent)
    : QObject(parent), model_(model) {
    connect(&model_, &AppModel::drivesChanged, this, &CapabilityRowViewModel::cardsChanged);
    connect(&model_, &AppModel::agentPermissionsChanged, this,
            &CapabilityRowViewModel::cardsChanged);
}

// Grants kept while access is switched off count as zero, so the assistant card offers setup again
// instead of showing a status.
int CapabilityRowViewModel::sharedCount(const AgentPermissions& permissions) {
    return permissions.isEnabled ? int(permissions.grants.size()) : 0;
}

QVariantList CapabilityRowViewModel::cards(int encryptedCount, int sharedCount) {
    const QString encrypted = QStringLiteral("encrypted");
    const QString agents = QStringLiteral("agents");
    const QString lock = QStringLiteral("lock.shield.fill");
    const QString sparkles = QStringLiteral("sparkles");
    // Always three cards, in the fixed order encrypted, agents, duplicates. Each of the first two
    // switches between an invitation (active false) and a status (active true). With
    // encryptedCount 2, the first card reads "2 encrypted drives. …" with the action "Add
    // another".
    return {
        encryptedCount < 1
            ? card(encrypted, lock, QStringLiteral("Store files nobody else can read"),
                   QStringLiteral("Put a folder on a cloud you already use where the contents "
                                  "are encrypted here first. Google or Amazon store it and "
                                  "cannot read it."),
                   QStringLiteral("Set one up"), false)
            : card(encrypted, lock, QStringLiteral("Encrypted storage"),
                   QStringLiteral("%1 encrypted drive%2. Your provider holds the bytes and "
                                  "cannot open them.")
                       .arg(encryptedCount)
                       .arg(plural(encryptedCount)),
                   QStringLiteral("Add another"), true),
        sharedCount == 0
            ? card(agents, sparkles, QStringLiteral("Let an assistant use your drives"),
                   QStringLiteral("Claude can search every cloud at once, find what is wasting "
                                  "space, and tidy up \u2014 read-only until you say otherwise, "
                                  "one drive at a time."),
                   QStringLiteral("Set it up"), false)
            : card(agents, sparkles, QStringLiteral("Assistants"),
                   QStringLiteral("%1 drive%2 shared. Every request is logged, and you can undo "
                                  "what it changes.")
                       .arg(sharedCount)
                       .arg(plural(sharedCount)),
                   QStringLiteral("Manage"), true),
        card(QStringLiteral("duplicates"), QStringLiteral("square.on.square"),
             QStringLiteral("Find copies across your clouds"),
             QStringLiteral("The same file in Drive and in S3 is storage you are paying for "
                            "twice. Contents are checked before anything is deleted."),
             QStringLiteral("Scan"), false),
    };
}

QString CapabilityRowViewModel::heading() const {
    return QStringLiteral("More you can do");
}

QVariantList CapabilityRowViewModel::cards() const {
    const auto& drives = model_.drives();
    // A drive counts as encrypted only when its backend is exactly "crypt"; every other backend
    // counts as plain.
    const int encrypted = int(std::count_if(drives.cbegin(), drives.cend(), [](const auto& drive) {
        return drive.backend == QStringLiteral("crypt");
    }));
    return cards(encrypted, sharedCount(model_.agentPermissions()));
}

}  // namespace zephrilon
