/*
 * Turns the app model, its daemon controller, transfer monitor and poller, the disk usage reading
 * and the update service into the status strip's texts for QML. The constructor wires each
 * source's change signal to the matching notify signal, and each getter reads current state again
 * rather than caching it. The static functions take plain values and hold all the choosing, so
 * they can be checked without a model. The instance getters only feed them the model's present
 * state.
 */
#include "App/Canvas/StatusStripViewModel.h"

#include <algorithm>

#include "App/Canvas/DiskUsageReading.h"
#include "App/Design/Theme.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"
#include "App/Updates/UpdateService.h"
#include "Platform/Core/ByteCount.h"

namespace zephrilon {

// Both sources are kept by reference, so the model and the update service must outlive this
// object.
StatusStripViewModel::StatusStripViewModel(AppModel& model, UpdateService& updates, QObject* parent)
    : QObject(parent), model_(model), updates_(updates) {
    connect(&model_.daemon(), &DaemonController::stateChanged, this,
            &StatusStripViewModel::serviceChanged);
    connect(&model_.transfers(), &TransferMonitor::activitiesChanged, this,
            &StatusStripViewModel::summaryChanged);
    connect(&model_, &AppModel::crossCloudChanged, this, &StatusStripViewModel::crossCloudChanged);
    // The fraction reads the progress as well as the transfer, so a progress tick re-notifies
    // `crossCloudFraction` through the same signal.
    connect(&model_, &AppModel::crossCloudProgressChanged, this,
            &StatusStripViewModel::crossCloudChanged);
    // The notice is hidden while a transfer between drives runs, so the transfer starting or
    // ending must also re-notify `notice`.
    connect(&model_, &AppModel::crossCloudChanged, this, &StatusStripViewModel::noticeChanged);
    connect(&model_, &AppModel::crossCloudNoticeChanged, this,
            &StatusStripViewModel::noticeChanged);
    connect(&model_, &AppModel::shareNoticeChanged, this, &StatusStripViewModel::noticeChanged);
    connect(&updates_, &UpdateService::broadcastChanged, this,
            &StatusStripViewModel::noticeChanged);
    // `storageText` reads this same reading's usage, so its `changed` signal is what tells the
    // strip to re-read.
    connect(&DiskUsageReading::of(model_), &DiskUsageReading::changed, this,
            &StatusStripViewModel::storageChanged);
    connect(&model_.poller(), &ChangePoller::isOnlineChanged, this,
            &StatusStripViewModel::offlineChanged);
}

// Each of the four cases returns, so the empty string after the switch is reached only for a value
// outside them.
QString StatusStripViewModel::serviceLabel(const DaemonController::State& state) {
    switch (state.kind) {
        case DaemonController::State::Case::running:
            return QStringLiteral("Service running");
        case DaemonController::State::Case::registeredButUnreachable:
            return QStringLiteral("Service stopped");
        case DaemonController::State::Case::notRegistered:
            return QStringLiteral("Service not installed");
        case DaemonController::State::Case::needsApproval:
            return QStringLiteral("Approve Zephrilon in Login Items");
    }
    return {};
}

// Anything but running, including a pending approval, shows the critical colour.
QColor StatusStripViewModel::serviceDot(const DaemonController::State& state) {
    return state.kind == DaemonController::State::Case::running ? Theme::ok() : Theme::critical();
}

QString StatusStripViewModel::serviceLabel() const {
    return serviceLabel(model_.daemon().state());
}

QColor StatusStripViewModel::serviceDot() const {
    return serviceDot(model_.daemon().state());
}

QString StatusStripViewModel::summary() const {
    return model_.transfers().summary().value_or(QString());
}

// For example, move set, name "a.txt" and to "Backup" give "Moving a.txt to Backup".
QString StatusStripViewModel::crossCloudText(const std::optional<CrossCloudTransfer>& transfer) {
    if (!transfer) {
        return {};
    }
    return QStringLiteral("%1 %2 to %3")
        .arg(transfer->move ? QStringLiteral("Moving") : QStringLiteral("Copying"), transfer->name,
             transfer->to);
}

// -1 stands for "size not known", and a total of zero or less takes that path, so the division
// never runs by zero. For example, 250 of 1000 bytes gives 0.25, and 1200 of 1000 is clamped to 1.
double StatusStripViewModel::crossCloudFraction(const std::optional<CrossCloudTransfer>& transfer,
                                                const std::optional<CrossCloudProgress>& progress) {
    if (!transfer || !progress || progress->totalBytes <= 0) {
        return -1;
    }
    return std::clamp(double(progress->bytes) / double(progress->totalBytes), 0.0, 1.0);
}

// The cross-drive notice wins over the share notice, which wins over the broadcast. For example,
// with no cross-drive notice, share "x" and broadcast "y", the result is "x". While transferring,
// all three are hidden.
QString StatusStripViewModel::notice(bool transferring,
                                     const std::optional<QString>& crossCloudNotice,
                                     const std::optional<QString>& shareNotice,
                                     const std::optional<QString>& broadcast) {
    if (transferring) {
        return {};
    }
    return crossCloudNotice.value_or(shareNotice.value_or(broadcast.value_or(QString())));
}

QString StatusStripViewModel::crossCloudText() const {
    return crossCloudText(model_.crossCloud());
}

double StatusStripViewModel::crossCloudFraction() const {
    return crossCloudFraction(model_.crossCloud(), model_.crossCloudProgress());
}

// A transfer counts as running whenever the model holds one, whether or not its progress is known.
QString StatusStripViewModel::notice() const {
    return notice(model_.crossCloud().has_value(), model_.crossCloudNotice(), model_.shareNotice(),
                  updates_.broadcast());
}

// Stays empty without drives, whatever the reading holds.
QString StatusStripViewModel::storageText() const {
    if (model_.drives().isEmpty()) {
        return {};
    }
    return ByteCount::format(DiskUsageReading::of(model_).usage().total) +
           QStringLiteral(" on this computer");
}

bool StatusStripViewModel::offline() const {
    return !model_.poller().isOnline();
}

QString StatusStripViewModel::offlineText() const {
    return QStringLiteral("Offline");
}

// The broadcast is left as it is, so `notice` can still be non-empty afterwards.
void StatusStripViewModel::dismissNotice() {
    model_.setCrossCloudNotice(std::nullopt);
    model_.setShareNotice(std::nullopt);
}

}  // namespace zephrilon
