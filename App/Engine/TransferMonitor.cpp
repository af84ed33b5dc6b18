/*
 * Turns each drive's download and upload progress objects into a published list of activities.
 * start() looks up every drive's objects once through the source and keeps them in progresses_. It
 * then runs a cancellable loop that calls sample() about once a second. sample() rebuilds the list
 * in drive order and emits activitiesChanged only when the new list differs. stop() releases the
 * loop's handle and always publishes an empty list, leaving progresses_ as it was.
 */
#include "App/Engine/TransferMonitor.h"

#include <QPointer>
#include <chrono>

#include "App/Engine/DriveDomain.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

constexpr auto sampleInterval = 1s;

// Gives none when the drive's domain has no manager. activity() tolerates a null pointer in either
// direction.
std::optional<TransferMonitor::Progresses> managerProgresses(const RuntimeConfig::Drive& drive) {
    const auto manager = FileProviderManager::manager(driveDomain(drive));
    if (!manager) {
        return std::nullopt;
    }
    return TransferMonitor::Progresses{
        manager->globalProgress(ProgressFileOperationKind::downloading),
        manager->globalProgress(ProgressFileOperationKind::uploading)};
}

// The progress as an activity, when it has something in flight.
std::optional<TransferMonitor::Activity> activity(const RuntimeConfig::Drive& drive,
                                                  TransferMonitor::Activity::Kind kind,
                                                  const Progress* progress) {
    // A zero total (nothing counted yet) or a finished progress gives no activity; for example, 0
    // of 0 units, or 500 of 500 already finished.
    if (!progress || progress->totalUnitCount() <= 0 || progress->isFinished()) {
        return std::nullopt;
    }
    return TransferMonitor::Activity{
        drive.domainIdentifier,         drive.displayName,          kind,
        progress->completedUnitCount(), progress->totalUnitCount(), progress->fileTotalCount()};
}

}  // namespace

QString TransferMonitor::Activity::rawValue(Kind kind) {
    return kind == Kind::downloading ? QStringLiteral("Downloading") : QStringLiteral("Uploading");
}

std::optional<TransferMonitor::Activity::Kind> TransferMonitor::Activity::kindFromRawValue(
    const QString& rawValue) {
    // Only the two exact spellings match; any other text, including a different case, gives none.
    for (const Kind kind : {Kind::downloading, Kind::uploading}) {
        if (rawValue == Activity::rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

QString TransferMonitor::Activity::id() const {
    return domainIdentifier + (kind == Kind::downloading ? QStringLiteral("-downloading")
                                                         : QStringLiteral("-uploading"));
}

// An empty source falls back to managerProgresses, so a default-constructed monitor reads the real
// File Provider managers.
TransferMonitor::TransferMonitor(Source source, QObject* parent)
    : QObject(parent), source_(source ? std::move(source) : Source(managerProgresses)) {}

TransferMonitor::~TransferMonitor() = default;

std::optional<QString> TransferMonitor::summary() const {
    bool downloading = false;
    bool uploading = false;
    // Each activity sets the flag of its own kind; only whether each kind appears at all matters.
    for (const Activity& activity : activities_) {
        (activity.kind == Activity::Kind::downloading ? downloading : uploading) = true;
    }
    if (downloading && uploading) {
        return QStringLiteral("Transferring");
    }
    if (downloading || uploading) {
        return Activity::rawValue(downloading ? Activity::Kind::downloading
                                              : Activity::Kind::uploading);
    }
    return std::nullopt;
}

void TransferMonitor::start(const QList<RuntimeConfig::Drive>& drives) {
    // Releases any earlier loop and clears the list first, so a restart begins from an empty,
    // announced state.
    stop();
    QHash<QString, Progresses> progresses;
    for (const RuntimeConfig::Drive& drive : drives) {
        if (auto pair = source_(drive)) {
            progresses.insert(drive.domainIdentifier, std::move(*pair));
        }
    }
    // The map is replaced whole: a drive without objects now loses any it had before.
    progresses_ = std::move(progresses);

    timer_ = std::make_unique<TaskHandle>();
    // The loop holds the monitor weakly: a monitor that is gone is not sampled, and the loop
    // sleeps on until it is cancelled.
    timer_->start(
        [monitor = QPointer(this), drives](CancellationToken cancel) -> QCoro::Task<void> {
            while (!cancel.isCancelled()) {
                // The first pass runs at once, before the first one-second wait.
                if (monitor) {
                    monitor->sample(drives);
                }
                co_await sleepFor(sampleInterval, cancel);
            }
        });
}

void TransferMonitor::stop() {
    timer_.reset();
    activities_.clear();
    emit activitiesChanged();
}

void TransferMonitor::sample(const QList<RuntimeConfig::Drive>& drives) {
    QList<Activity> sampled;
    for (const RuntimeConfig::Drive& drive : drives) {
        const auto pair = progresses_.constFind(drive.domainIdentifier);
        // Drives that had no objects at start(), including drives added since, are skipped.
        if (pair == progresses_.cend()) {
            continue;
        }
        if (auto down = activity(drive, Activity::Kind::downloading, pair->down.get())) {
            sampled.append(std::move(*down));
        }
        if (auto up = activity(drive, Activity::Kind::uploading, pair->up.get())) {
            sampled.append(std::move(*up));
        }
    }
    // The defaulted == also compares unit counts, so while bytes keep moving the list is
    // republished on every pass.
    if (sampled != activities_) {
        activities_ = std::move(sampled);
        emit activitiesChanged();
    }
}

}  // namespace zephrilon
