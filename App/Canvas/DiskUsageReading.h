#pragma once

#include <QObject>

#include "App/Model/AppModel.h"

namespace zephrilon {

// The model's disk usage, read from the catalog at most once per change the model publishes
// and shared by everyone who shows it (the tiles, the status strip, the tray's summary). A
// publish marks the reading stale and announces `changed`; the next `usage()` reads it again.
// One per model, made on first use as the model's child.
class DiskUsageReading : public QObject {
    Q_OBJECT
public:
    static DiskUsageReading& of(AppModel& model);

    const AppModel::DiskUsage& usage();
    // Marks the reading stale and announces it, for a reader that wants the catalog read again
    // although the model published nothing (what the hosts write does not publish).
    void invalidate();

signals:
    void changed();

private:
    explicit DiskUsageReading(AppModel& model);

    AppModel& model_;
    AppModel::DiskUsage usage_;
    bool stale_ = true;
};

}  // namespace zephrilon
