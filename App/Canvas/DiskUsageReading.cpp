#include "App/Canvas/DiskUsageReading.h"

#include "App/Engine/ChangePoller.h"
#include "App/Engine/TransferMonitor.h"

namespace zephrilon {

DiskUsageReading& DiskUsageReading::of(AppModel& model) {
    auto* reading = model.findChild<DiskUsageReading*>(QString(), Qt::FindDirectChildrenOnly);
    return reading ? *reading : *new DiskUsageReading(model);
}

DiskUsageReading::DiskUsageReading(AppModel& model) : QObject(&model), model_(model) {
    // What changes the bytes downloaded: the drive list, a health refresh, a transfer starting
    // or ending, a move between drives, and each poll of a drive (which brings the hosts'
    // catalog writes into view).
    connect(&model_, &AppModel::drivesChanged, this, &DiskUsageReading::invalidate);
    connect(&model_, &AppModel::healthChanged, this, &DiskUsageReading::invalidate);
    connect(&model_, &AppModel::crossCloudChanged, this, &DiskUsageReading::invalidate);
    connect(&model_.transfers(), &TransferMonitor::activitiesChanged, this,
            &DiskUsageReading::invalidate);
    connect(&model_.poller(), &ChangePoller::lastPolledChanged, this,
            &DiskUsageReading::invalidate);
}

void DiskUsageReading::invalidate() {
    stale_ = true;
    emit changed();
}

const AppModel::DiskUsage& DiskUsageReading::usage() {
    if (stale_) {
        usage_ = model_.diskUsage();
        stale_ = false;
    }
    return usage_;
}

}  // namespace zephrilon
