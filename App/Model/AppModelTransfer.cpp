// Transfers between drives: one file copied or moved by an rclone job, polled until it ends.

#include <QJsonObject>
#include <chrono>

#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// The pause before each status request of a running job.
constexpr auto statusInterval = 700ms;

}  // namespace

QString AppModel::transferDestinationPath(const QString& folder, const QString& name) {
    const auto trimmed = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('/'); };
    qsizetype first = 0;
    qsizetype end = folder.size();
    while (first < end && trimmed(folder.at(first))) {
        ++first;
    }
    while (end > first && trimmed(folder.at(end - 1))) {
        --end;
    }
    if (first == end) {
        return name;
    }
    return folder.mid(first, end - first) + QLatin1Char('/') + name;
}

QCoro::Task<TransferOutcome> AppModel::transferBetweenDrives(CatalogItem file,
                                                             RuntimeConfig::Drive from,
                                                             RuntimeConfig::Drive to,
                                                             QString folder, bool move,
                                                             CancellationToken cancel) {
    TransferOutcome outcome;
    outcome.destinationPath = transferDestinationPath(folder, file.name);
    const std::optional<RcloneClient> source = driveClient(from);
    const std::optional<RcloneClient> destination = driveClient(to);
    if (!source || !destination) {
        co_return outcome;
    }
    publish(crossCloud_,
            std::optional(CrossCloudTransfer{file.name, from.displayName, to.displayName, move}),
            &AppModel::crossCloudChanged);

    // The reason the transfer failed, once it did.
    std::optional<QString> failure;
    try {
        // rclone takes a taken name as no obstacle: a copy replaces the file there (or, when
        // size and time agree, skips it) and a move then deletes its source, so the moved
        // content would be lost. A folder of that name is no place for the file either.
        const std::optional<RcloneEntry> existing =
            co_await destination->stat(outcome.destinationPath, cancel);
        if (existing) {
            failure = QStringLiteral("A file with that name is already in that folder.");
        } else {
            const QJsonObject body{{QStringLiteral("srcFs"), from.remote},
                                   {QStringLiteral("srcRemote"), file.path},
                                   {QStringLiteral("dstFs"), to.remote},
                                   {QStringLiteral("dstRemote"), outcome.destinationPath},
                                   {QStringLiteral("_async"), true}};
            // Named, not written into the call: GCC 12 destroys a temporary made by a
            // conditional inside a co_await expression twice.
            const QString command = move ? QStringLiteral("operations/movefile")
                                         : QStringLiteral("operations/copyfile");
            const QByteArray reply = co_await source->post(command, body, cancel);
            const qint64 job = RcloneClient::jobId(reply);
            const QString group = QStringLiteral("job/") + QString::number(job);
            for (;;) {
                if (!co_await sleepFor(statusInterval, cancel)) {
                    failure = ErrorDescription::cancellation();
                    break;
                }
                const RcloneClient::JobState state = co_await source->jobStatus(job, cancel);
                if (state.finished) {
                    co_await source->forgetGroup(group);
                    failure = state.error;
                    break;
                }
                try {
                    const RcloneClient::TransferStats stats = co_await source->stats(group, cancel);
                    publish(crossCloudProgress_,
                            std::optional(CrossCloudProgress{stats.bytes, stats.totalBytes}),
                            &AppModel::crossCloudProgressChanged);
                } catch (const std::exception& error) {
                    // Progress is shown when it can be read; the job goes on regardless.
                    qCDebug(lcModel, "no transfer progress: %s", error.what());
                }
            }
        }
    } catch (const std::exception& error) {
        failure = ErrorDescription::of(error);
    }

    if (failure) {
        outcome.result = TransferOutcome::Result::failed;
        outcome.notice = file.name + QStringLiteral(" did not transfer: ") + *failure;
        setCrossCloudNotice(outcome.notice, {from.domainIdentifier, to.domainIdentifier});
        qCInfo(lcModel, "transfer failed");
    } else {
        outcome.result = TransferOutcome::Result::succeeded;
        outcome.notice = file.name +
                         (move ? QStringLiteral(" moved to ") : QStringLiteral(" copied to ")) +
                         to.displayName + QLatin1Char('.');
        setCrossCloudNotice(outcome.notice, {from.domainIdentifier, to.domainIdentifier});
        if (move) {
            // The file manager drops the source at the drive's next change enumeration.
            if (const auto catalog = Catalog::openDefault()) {
                try {
                    catalog->markDeleted(from.domainIdentifier, file.path);
                } catch (const std::exception& error) {
                    qCWarning(lcModel, "could not mark the moved file deleted: %s", error.what());
                }
            }
        }
        // The new file reaches the destination's folder through its poll.
        const QList<RuntimeConfig::Drive> watched = poller_->drives();
        for (const RuntimeConfig::Drive& drive : watched) {
            co_await poller_->poll(drive);
        }
    }
    publish(crossCloud_, std::optional<CrossCloudTransfer>(), &AppModel::crossCloudChanged);
    publish(crossCloudProgress_, std::optional<CrossCloudProgress>(),
            &AppModel::crossCloudProgressChanged);
    co_return outcome;
}

}  // namespace zephrilon
