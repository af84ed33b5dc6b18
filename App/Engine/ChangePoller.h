#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <chrono>
#include <map>
#include <memory>

#include "Platform/Desktop/PathMonitor.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

class TaskHandle;

// The app's clock for change signals: one loop per watched drive signals the drive's working
// set at once and then after a pause that depends on its backend, so the drive's host looks
// for changes made elsewhere. It also follows the network: when the path goes away every
// watched drive's domain is disconnected, and when it returns they are reconnected and polled.
// The first reading acts too, so no disconnection outlives the run that knew the network.
// Lives on the main thread; creating it starts nothing.
class ChangePoller : public QObject {
    Q_OBJECT
    Q_PROPERTY(LastPolled lastPolled READ lastPolled NOTIFY lastPolledChanged)
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY isOnlineChanged)
public:
    // Domain identifier to the time the drive was last checked: the last working-set signal that
    // succeeded, or a check of its listing made elsewhere (noteChecked). Each check is also kept
    // in the app's defaults, so that the next run shows it until it checks again (restore).
    using LastPolled = QMap<QString, QDateTime>;

    // The poller follows `monitor` (the desktop's network status when none is given).
    explicit ChangePoller(std::unique_ptr<PathMonitor> monitor = nullptr,
                          QObject* parent = nullptr);
    ~ChangePoller() override;

    const LastPolled& lastPolled() const { return lastPolled_; }
    bool isOnline() const { return isOnline_; }
    // The watched drives, in the order last given to start().
    const QList<RuntimeConfig::Drive>& drives() const { return drives_; }

    // Watches these drives from now on: every earlier loop is cancelled, the network is
    // watched, and each drive gets a loop of its own, whose first signal goes out at once.
    void start(QList<RuntimeConfig::Drive> drives);
    // Signals the drive's working set while online, and says whether the drive answered. A drive
    // whose domain is not registered is skipped silently; a failed signal is logged and leaves
    // lastPolled as it was.
    QCoro::Task<void> poll(RuntimeConfig::Drive drive);
    // Counts a check of the drive made elsewhere, whatever it found, as its last one now.
    void noteChecked(const QString& domainIdentifier);
    // Takes the last check that an earlier run kept for each of these drives that this run has
    // not checked yet.
    void restore(const QList<RuntimeConfig::Drive>& drives);
    // Drops the drive's time, the kept one included: for a drive that is gone.
    void forget(const QString& domainIdentifier);
    // Cancels every loop; the network watch, drives, isOnline and lastPolled stay.
    void stop();

    // The pause between two signals of a drive of this rclone backend.
    static std::chrono::seconds interval(const QString& backend);

signals:
    void lastPolledChanged();
    void isOnlineChanged();
    // A poll of the drive went through (`answers`), or its host could not reach the drive.
    void answered(const QString& domainIdentifier, bool answers);

private:
    void startNetworkMonitoring();
    void pathUpdated(bool satisfied);
    QCoro::Task<void> applyConnectivity(bool online, bool first);

    LastPolled lastPolled_;
    bool isOnline_ = true;
    // Whether the network's first reading has come.
    bool pathKnown_ = false;
    // One polling loop per watched drive, by domain identifier.
    std::map<QString, std::unique_ptr<TaskHandle>> timers_;
    std::unique_ptr<PathMonitor> monitor_;
    QList<RuntimeConfig::Drive> drives_;
};

}  // namespace zephrilon
