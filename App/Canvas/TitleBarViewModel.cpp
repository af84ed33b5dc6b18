/*
 * Derives the title bar, leftover-folder banner, drive-list notice and update bar from the app
 * model and the update service. The constructor maps model and update signals onto this object's
 * notify signals, several model signals feeding more than one of them because a property reads
 * several parts of the model. The static functions hold the choosing logic on plain values, and
 * the getters feed them the live state. The actions open a folder or the download page, clear
 * leftover folders unless the model is busy, and mark the update as dismissed.
 */
#include "App/Canvas/TitleBarViewModel.h"

#include "App/Design/HealthStyle.h"
#include "App/Updates/ProductLinks.h"
#include "App/Updates/UpdateService.h"
#include "Platform/Desktop/Workspace.h"

namespace zephrilon {

TitleBarViewModel::TitleBarViewModel(AppModel& model, UpdateService& updates, QObject* parent)
    : QObject(parent), model_(model), updates_(updates) {
    // The headline counts drives and reads their health, so both changes re-notify it.
    connect(&model_, &AppModel::healthChanged, this, &TitleBarViewModel::headlineChanged);
    connect(&model_, &AppModel::drivesChanged, this, &TitleBarViewModel::headlineChanged);
    connect(&model_, &AppModel::agentPermissionsChanged, this,
            &TitleBarViewModel::assistantChanged);
    connect(&model_, &AppModel::blockedByStaleFolderChanged, this,
            &TitleBarViewModel::bannerChanged);
    connect(&model_, &AppModel::staleFolderOutcomeChanged, this, &TitleBarViewModel::bannerChanged);
    connect(&model_, &AppModel::isBusyChanged, this, &TitleBarViewModel::bannerChanged);
    connect(&model_, &AppModel::drivesNoticeChanged, this, &TitleBarViewModel::drivesNoticeChanged);
    connect(&model_, &AppModel::storageNoticeChanged, this,
            &TitleBarViewModel::drivesNoticeChanged);
    // A storage notice makes the headline say the disk is full, so it re-notifies the headline as
    // well as the notice.
    connect(&model_, &AppModel::storageNoticeChanged, this, &TitleBarViewModel::headlineChanged);
    connect(&model_, &AppModel::encryptionNoticeChanged, this,
            &TitleBarViewModel::drivesNoticeChanged);
    connect(&model_, &AppModel::filesProblemsChanged, this,
            &TitleBarViewModel::drivesNoticeChanged);
    connect(&model_, &AppModel::noticesChanged, this, &TitleBarViewModel::drivesNoticeChanged);
    connect(&model_, &AppModel::keptContentChanged, this, &TitleBarViewModel::keptContentChanged);
    // Kept content is re-read on every health change as well as on its own signal.
    connect(&model_, &AppModel::healthChanged, this, &TitleBarViewModel::keptContentChanged);
    // File problems turn the headline to the unusable-files text.
    connect(&model_, &AppModel::filesProblemsChanged, this, &TitleBarViewModel::headlineChanged);
    connect(&updates_, &UpdateService::verdictChanged, this, &TitleBarViewModel::updateChanged);
    connect(&updates_, &UpdateService::dismissedChanged, this, &TitleBarViewModel::updateChanged);
}

// Checks run in a fixed order: attention, no drives, still checking, disk full, files unusable,
// healthy. For example, 3 drives with one still checking and a full disk give "3 connected · " and
// the checking text, because checking comes before the disk. A drive needing attention wins even
// over a drive count of 0.
QString TitleBarViewModel::headline(const AppModel::HealthMap& health, qsizetype driveCount,
                                    bool diskFull, bool filesUnusable) {
    const int unhealthy = HealthStyle::needAttentionCount(health);
    if (unhealthy > 0) {
        return HealthStyle::needAttentionText(unhealthy);
    }
    if (driveCount == 0) {
        return QStringLiteral("Nothing connected yet");
    }
    // Not healthy before its check ends: a new drive may yet turn out not to answer.
    if (const int checking = HealthStyle::checkingCount(health); checking > 0) {
        return QStringLiteral("%1 connected \u00B7 ").arg(driveCount) +
               HealthStyle::checkingText(checking);
    }
    // Never "healthy" while what the app keeps cannot be saved; the notice below says why.
    if (diskFull) {
        return QStringLiteral("%1 connected \u00B7 the disk is full").arg(driveCount);
    }
    if (filesUnusable) {
        return QStringLiteral("%1 connected \u00B7 some of Zephrilon's files cannot be used")
            .arg(driveCount);
    }
    return QStringLiteral("%1 connected \u00B7 everything healthy").arg(driveCount);
}

// A present message is used as it stands, even when it is empty.
QString TitleBarViewModel::updateText(const QString& version,
                                      const std::optional<QString>& message) {
    return message ? *message
                   : QStringLiteral("Zephrilon ") + version + QStringLiteral(" is available.");
}

// Switched on but with no drive granted counts as not in use.
bool TitleBarViewModel::assistantInUse(const AgentPermissions& permissions) {
    return permissions.isEnabled && !permissions.grants.isEmpty();
}

QString TitleBarViewModel::headline() const {
    // The disk counts as full whenever the model holds any storage notice.
    return headline(model_.health(), model_.drives().size(), model_.storageNotice().has_value(),
                    !model_.filesProblems().isEmpty());
}

bool TitleBarViewModel::assistantInUse() const {
    return assistantInUse(model_.agentPermissions());
}

QString TitleBarViewModel::assistantSymbol() const {
    return assistantInUse() ? QStringLiteral("sparkles.rectangle.stack.fill")
                            : QStringLiteral("sparkles.rectangle.stack");
}

// The banner shows while at least one leftover folder blocks.
bool TitleBarViewModel::bannerShown() const {
    return !model_.blockedByStaleFolder().isEmpty();
}

QString TitleBarViewModel::outcome() const {
    return model_.staleFolderOutcome().value_or(QString());
}

// Notices are joined one per line; an empty list gives an empty string.
QString TitleBarViewModel::drivesNotice() const {
    return model_.notices().join(u'\n');
}

// Each kept item becomes a map with "text" and "folder" keys, in the model's order.
QVariantList TitleBarViewModel::keptContent() const {
    QVariantList shown;
    for (const AppModel::KeptContent& kept : model_.keptContent()) {
        shown.append(QVariantMap{{QStringLiteral("text"), kept.notice},
                                 {QStringLiteral("folder"), kept.folder}});
    }
    return shown;
}

void TitleBarViewModel::showFolder(const QString& folder) const {
    Workspace::open(QUrl::fromLocalFile(folder));
}

// The same busy check guards `clearStaleFolders`, so a call from QML while the model is busy does
// nothing even if the button ignored this state.
bool TitleBarViewModel::clearEnabled() const {
    return !model_.isBusy();
}

// The bar shows only for an available update that has not been dismissed.
bool TitleBarViewModel::updateShown() const {
    return updates_.verdict().kind == UpdateManifest::Verdict::Case::updateAvailable &&
           !updates_.dismissed();
}

// Any other verdict gives an empty text, whatever message it carries.
QString TitleBarViewModel::updateText() const {
    const UpdateManifest::Verdict& verdict = updates_.verdict();
    return verdict.kind == UpdateManifest::Verdict::Case::updateAvailable
               ? updateText(verdict.version, verdict.message)
               : QString();
}

// `download` checks the same page, so the link and the action agree.
bool TitleBarViewModel::canDownload() const {
    return !ProductLinks::downloadPage().isEmpty();
}

QString TitleBarViewModel::inspectorHelp(bool inspectorVisible) {
    return inspectorVisible ? QStringLiteral("Hide details") : QStringLiteral("Show details");
}

void TitleBarViewModel::clearStaleFolders() {
    if (!model_.isBusy()) {
        model_.clearStaleMounts();
    }
}

void TitleBarViewModel::download() const {
    const QUrl page = ProductLinks::downloadPage();
    if (!page.isEmpty()) {
        Workspace::open(page);
    }
}

// The service's `dismissedChanged` is wired to `updateChanged`, which makes `updateShown` re-read
// and hide the bar.
void TitleBarViewModel::dismissUpdate() {
    updates_.setDismissed(true);
}

}  // namespace zephrilon
