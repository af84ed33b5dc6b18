/*
 * Feeds the menu-bar menu: a row per drive with its health symbol, tint and status, the model's
 * notices joined, a one-line summary and a list of actions. Rows and the notice are computed on
 * each read, and the model's signals are only relayed as change notifications. The summary is
 * cached and recomputed only while active_ is set, so a hidden menu does no work for it. trigger
 * dispatches an action identifier, and the repair action goes through a confirm step before the
 * model re-registers the drives.
 */
#include "App/Shell/MenuBarViewModel.h"

#include "App/Canvas/DiskUsageReading.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/ByteCount.h"

namespace zephrilon {

MenuBarViewModel::MenuBarViewModel(AppModel& model, QObject* parent)
    : QObject(parent), model_(model) {
    connect(&model_, &AppModel::drivesChanged, this, &MenuBarViewModel::rowsChanged);
    connect(&model_, &AppModel::healthChanged, this, &MenuBarViewModel::rowsChanged);
    connect(&model_, &AppModel::drivesNoticeChanged, this, &MenuBarViewModel::noticeChanged);
    connect(&model_, &AppModel::storageNoticeChanged, this, &MenuBarViewModel::noticeChanged);
    connect(&model_, &AppModel::encryptionNoticeChanged, this, &MenuBarViewModel::noticeChanged);
    connect(&model_, &AppModel::filesProblemsChanged, this, &MenuBarViewModel::noticeChanged);
    connect(&model_, &AppModel::noticesChanged, this, &MenuBarViewModel::noticeChanged);
    // Everything the summary reads: the shared disk-usage reading announces the drives, health,
    // transfers and polls; the network is followed directly. The summary moves with them while
    // it shows.
    connect(&DiskUsageReading::of(model_), &DiskUsageReading::changed, this,
            &MenuBarViewModel::updateSummary);
    connect(&model_.poller(), &ChangePoller::isOnlineChanged, this,
            &MenuBarViewModel::updateSummary);
}

QString MenuBarViewModel::notice() const {
    // Each notice on its own line; with no notices the text is empty.
    return model_.notices().join(u'\n');
}

// Cases are tried in priority order: a transfer summary wins, then offline, then drives needing
// attention, then no drives, then drives still being checked, and only then the size on disk.
// Example: three drives, online, none unhealthy or checking, gives "3 connected · <size> on disk".
QString MenuBarViewModel::summaryText(const std::optional<QString>& transfers, bool online,
                                      const HealthStyle::HealthMap& health, qsizetype driveCount,
                                      const std::function<qint64()>& downloadedBytes) {
    if (transfers) {
        return *transfers;
    }
    if (!online) {
        return QStringLiteral("Offline");
    }
    const int unhealthy = HealthStyle::needAttentionCount(health);
    if (unhealthy > 0) {
        return HealthStyle::needAttentionText(unhealthy);
    }
    if (driveCount == 0) {
        return QStringLiteral("Nothing connected");
    }
    if (const int checking = HealthStyle::checkingCount(health); checking > 0) {
        return QStringLiteral("%1 connected \u00b7 ").arg(driveCount) +
               HealthStyle::checkingText(checking);
    }
    // downloadedBytes is called only here, so the disk-usage total is read only when no earlier
    // case applies.
    return QStringLiteral("%1 connected \u00b7 %2 on disk")
        .arg(driveCount)
        .arg(ByteCount::format(downloadedBytes()));
}

QVariantMap MenuBarViewModel::row(const RuntimeConfig::Drive& drive,
                                  const HealthStyle::HealthMap& health) {
    // A drive without an entry shows as ready.
    const Health state = health.value(drive.domainIdentifier, Health::ready());
    // A healthy drive carries an empty status, so only its name and symbol describe it.
    return {
        {QStringLiteral("domainIdentifier"), drive.domainIdentifier},
        {QStringLiteral("name"), drive.displayName},
        {QStringLiteral("symbol"), HealthStyle::symbol(state)},
        {QStringLiteral("tint"), HealthStyle::tint(state)},
        {QStringLiteral("status"), HealthStyle::isHealthy(state) ? QString() : state.text()},
    };
}

// Turning active on recomputes the summary at once, since changes were dropped while it was off;
// turning it off leaves the last text in place.
void MenuBarViewModel::setActive(bool active) {
    if (active_ == active) {
        return;
    }
    active_ = active;
    emit activeChanged();
    updateSummary();
}

void MenuBarViewModel::updateSummary() {
    // Signals arriving while inactive are dropped; setActive catches up when the menu becomes
    // active.
    if (!active_) {
        return;
    }
    const QString summary = summaryText(
        model_.transfers().summary(), model_.poller().isOnline(), model_.health(),
        model_.drives().size(), [this] { return DiskUsageReading::of(model_).usage().total; });
    // Only a different text is announced, so reading changes that leave the text the same emit
    // nothing.
    if (summary != summary_) {
        summary_ = summary;
        emit summaryChanged();
    }
}

QString MenuBarViewModel::title() const {
    return QStringLiteral("Zephrilon");
}

QVariantList MenuBarViewModel::rows() const {
    QVariantList rows;
    for (const RuntimeConfig::Drive& drive : model_.drives()) {
        rows.append(row(drive, model_.health()));
    }
    return rows;
}

QString MenuBarViewModel::emptyText() const {
    return QStringLiteral("No drives yet");
}

// Check always comes first and open and quit last; the repair entry sits between them only while
// the model reports that a repair is needed. The ids are what trigger compares against.
QVariantList MenuBarViewModel::actions() const {
    const auto action = [](const QString& id, const QString& title, const QString& symbol) {
        return QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("symbol"), symbol}};
    };
    QVariantList actions{action(checkAction, QStringLiteral("Check for changes now"),
                                QStringLiteral("arrow.clockwise"))};
    if (model_.needsFinderRepair()) {
        actions.append(action(repairAction, QStringLiteral("Re-add drives to the file manager"),
                              QStringLiteral("arrow.triangle.2.circlepath")));
    }
    actions.append(
        action(openAction, QStringLiteral("Open Zephrilon"), QStringLiteral("macwindow")));
    actions.append(action(quitAction, QStringLiteral("Quit"), QStringLiteral("power")));
    return actions;
}

void MenuBarViewModel::setConfirmingRepair(bool confirming) {
    if (confirmingRepair_ != confirming) {
        confirmingRepair_ = confirming;
        emit confirmingRepairChanged();
    }
}

QString MenuBarViewModel::repairTitle() const {
    return QStringLiteral("Re-add your drives to the file manager?");
}

QString MenuBarViewModel::repairMessage() const {
    return QStringLiteral(
        "This removes and re-registers each drive. Files you have already downloaded become "
        "placeholders again and will download when next opened. Nothing in your cloud storage "
        "is touched.");
}

QString MenuBarViewModel::repairConfirm() const {
    return QStringLiteral("Re-add drives");
}

QString MenuBarViewModel::repairCancel() const {
    return QStringLiteral("Cancel");
}

// The first drive with a matching identifier is revealed; an identifier that matches none does
// nothing.
void MenuBarViewModel::reveal(const QString& domainIdentifier) {
    for (const RuntimeConfig::Drive& drive : model_.drives()) {
        if (drive.domainIdentifier == domainIdentifier) {
            model_.revealInFinder(drive);
            return;
        }
    }
}

// An action id that matches no branch is ignored.
void MenuBarViewModel::trigger(const QString& action) {
    if (action == checkAction) {
        // The drives the poller watches, one after another, in its order.
        [](AppModel& model) -> QCoro::Task<void> {
            // The list is copied before the loop, so changes to the poller's drives during the
            // awaits do not disturb the iteration.
            const QList<RuntimeConfig::Drive> drives = model.poller().drives();
            for (const RuntimeConfig::Drive& drive : drives) {
                co_await model.poller().poll(drive);
            }
        }(model_);
    } else if (action == repairAction) {
        setConfirmingRepair(true);
    } else if (action == openAction) {
        emit openMainWindowRequested();
    } else if (action == quitAction) {
        emit quitRequested();
    }
}

// The dialog flag is cleared first, so the dialog closes without waiting on the repair.
void MenuBarViewModel::confirmRepair() {
    setConfirmingRepair(false);
    model_.repairFinderIntegration();
}

void MenuBarViewModel::cancelRepair() {
    setConfirmingRepair(false);
}

}  // namespace zephrilon
