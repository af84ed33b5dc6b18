// Transfers between drives: one file copied or moved by DriveTransfer, and what follows from how
// it went (the notice, the catalog, the polls, the ledger of what it may have left).

#include <QPointer>
#include <QUuid>

#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveClient.h"
#include "App/Engine/DriveTransfer.h"
#include "App/Model/AppModel.h"
#include "App/Model/TransferLedger.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

namespace {

// Polls the drives one after another, in their order, for as long as the poller lives.
QCoro::Task<void> pollInOrder(QPointer<ChangePoller> poller, QList<RuntimeConfig::Drive> drives) {
    for (const RuntimeConfig::Drive& drive : drives) {
        // The poller is checked before each drive, because it may be destroyed while an earlier
        // poll was awaited. The QPointer then reads null and the remaining drives are skipped; the
        // drive list was taken by value, so it outlives the caller.
        if (!poller) {
            co_return;
        }
        co_await poller->poll(drive);
    }
}

}  // namespace

// Strips spaces and slashes from both ends of the folder, then joins what is left to the name with
// one slash. Inner slashes and spaces are kept. Example: folder " /Docs/Old/ " and name "a.txt"
// give "Docs/Old/a.txt"; an empty folder or "//" gives just "a.txt", at the drive's root.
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

// Runs one DriveTransfer and turns its result into a TransferOutcome with a notice. While it runs,
// the transfer and its byte progress are published for the window; both are cleared before the
// outcome returns.
QCoro::Task<TransferOutcome> AppModel::transferBetweenDrives(CatalogItem file,
                                                             RuntimeConfig::Drive from,
                                                             RuntimeConfig::Drive to,
                                                             QString folder, bool move, bool digest,
                                                             CancellationToken cancel) {
    TransferOutcome outcome;
    outcome.destinationPath = transferDestinationPath(folder, file.name);
    const std::optional<RcloneClient> source = driveClient(from);
    const std::optional<RcloneClient> destination = driveClient(to);
    // Without a client for either drive, nothing is published or recorded, and the outcome keeps
    // its default result, with only the destination path set.
    if (!source || !destination) {
        co_return outcome;
    }
    publish(crossCloud_,
            std::optional(CrossCloudTransfer{file.name, from.displayName, to.displayName, move}),
            &AppModel::crossCloudChanged);
    // Notes which of the two drives are listed now. After the awaited transfer, any that are no
    // longer listed can then be named as removed.
    QList<RuntimeConfig::Drive> listed;
    for (const RuntimeConfig::Drive& drive : {from, to}) {
        if (listedDrive(drive.domainIdentifier)) {
            listed.append(drive);
        }
    }

    // Kept until nothing of the transfer can be left under its hidden name.
    TransferLedger::Entry entry;
    // The entry is written before the transfer starts, so a transfer cut short by a crash is still
    // in the ledger for settleUnfinishedTransfers at the next start.
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.domain = to.domainIdentifier;
    // The hidden name is derived from the destination and this transfer's own UUID, so two
    // transfers to one path do not share a temporary file.
    entry.temporaryPath = temporaryWritePath(outcome.destinationPath, entry.id);
    TransferLedger::record(entry);

    DriveTransfer::Request request{
        *source,        file.path,           *destination, outcome.destinationPath,
        to.displayName, entry.temporaryPath, move,         digest};
    DriveTransfer::Observer observer;
    // Captures a copy of the entry and records it again once the job is known, adding its id and
    // service pid, so a later settle can address the running job. The id that remove uses below is
    // unchanged by this copy.
    observer.started = [entry](DriveTransfer::Job job) mutable {
        entry.job = job.id;
        entry.servicePid = job.servicePid;
        TransferLedger::record(entry);
    };
    // The model may be destroyed while the transfer runs; the QPointer turns each later progress
    // report into nothing.
    observer.progress = [self = QPointer<AppModel>(this)](qint64 bytes, qint64 totalBytes) {
        if (self) {
            self->publish(self->crossCloudProgress_,
                          std::optional(CrossCloudProgress{bytes, totalBytes}),
                          &AppModel::crossCloudProgressChanged);
        }
    };
    const DriveTransfer::Result result =
        co_await DriveTransfer::run(std::move(request), std::move(observer), std::move(cancel));
    // The ledger entry is dropped only when the transfer reports nothing left behind; otherwise it
    // stays for settleUnfinishedTransfers.
    if (!result.leftover) {
        TransferLedger::remove(entry.id);
    }
    outcome.md5 = result.md5;

    // Both sourceChanged and sourceNotDeleted become keptSource, because in each case a copy
    // exists and the original is still there. A cancelled transfer counts as failed.
    switch (result.outcome) {
        case DriveTransfer::Outcome::done:
            outcome.result = TransferOutcome::Result::succeeded;
            outcome.notice = file.name +
                             (move ? QStringLiteral(" moved to ") : QStringLiteral(" copied to ")) +
                             to.displayName + QLatin1Char('.');
            break;
        case DriveTransfer::Outcome::sourceChanged:
            outcome.result = TransferOutcome::Result::keptSource;
            outcome.notice =
                file.name +
                QStringLiteral(" changed while it was moved, so it was copied and left in place.");
            break;
        case DriveTransfer::Outcome::sourceGone:
            outcome.result = TransferOutcome::Result::sourceGone;
            outcome.notice = file.name + QStringLiteral(" was copied to ") + to.displayName +
                             QStringLiteral(
                                 ", and its original was deleted meanwhile: the copy "
                                 "is the only one left.");
            break;
        case DriveTransfer::Outcome::sourceNotDeleted:
            outcome.result = TransferOutcome::Result::keptSource;
            outcome.notice = file.name + QStringLiteral(" was copied to ") + to.displayName +
                             QStringLiteral(", but the original could not be deleted: ") +
                             result.reason.value_or(QString());
            break;
        case DriveTransfer::Outcome::failed:
            outcome.result = TransferOutcome::Result::failed;
            outcome.notice = file.name + QStringLiteral(" did not transfer: ") +
                             result.reason.value_or(QString());
            break;
        case DriveTransfer::Outcome::cancelled:
            outcome.result = TransferOutcome::Result::failed;
            // The %1 in whichever sentence is chosen takes the destination's display name, e.g.
            // "Copying a.txt was cancelled; nothing was left on Work."
            outcome.notice =
                (move ? QStringLiteral("Moving ") : QStringLiteral("Copying ")) + file.name +
                QStringLiteral(" was cancelled; ") +
                (result.leftover ? QStringLiteral("what reached %1 is deleted once it answers.")
                                 : QStringLiteral("nothing was left on %1."))
                    .arg(to.displayName);
            break;
    }
    // The drives keep the names they had when the transfer started; one removed since is said
    // to be gone, so that the notice names no drive as if it were still there.
    QStringList removed;
    // The contains check keeps a name once even when both drives carry it, for example when from
    // and to are the same drive.
    for (const RuntimeConfig::Drive& drive : listed) {
        if (!listedDrive(drive.domainIdentifier) && !removed.contains(drive.displayName)) {
            removed.append(drive.displayName);
        }
    }
    // Example: with Work and Home both gone, the notice gains " Work and Home were removed
    // meanwhile."; with one gone it says "was".
    if (!removed.isEmpty() && outcome.notice) {
        *outcome.notice +=
            QLatin1Char(' ') + removed.join(QStringLiteral(" and ")) +
            (removed.size() == 1 ? QStringLiteral(" was") : QStringLiteral(" were")) +
            QStringLiteral(" removed meanwhile.");
    }
    setCrossCloudNotice(outcome.notice, {from.domainIdentifier, to.domainIdentifier});
    if (outcome.result == TransferOutcome::Result::failed) {
        qCInfo(lcModel, "transfer failed");
    } else {
        // Only a move whose source no longer exists is marked deleted: a succeeded move, or one
        // whose source was deleted meanwhile. keptSource leaves the original listed.
        if (move && (outcome.result == TransferOutcome::Result::succeeded ||
                     outcome.result == TransferOutcome::Result::sourceGone)) {
            // The file manager drops the source at the drive's next change enumeration.
            if (const auto catalog = Catalog::openDefault()) {
                try {
                    // A failure to mark it is only logged, because the transfer itself is already
                    // done and its outcome still returns.
                    catalog->markDeleted(from.domainIdentifier, file.path);
                } catch (const std::exception& error) {
                    qCWarning(lcModel, "could not mark the moved file deleted: %s", error.what());
                }
            }
        }
        // The new file reaches the destination's folder through its poll. The polls go on after
        // the transfer has answered: each waits for its host to look through the drive.
        pollInOrder(QPointer<ChangePoller>(poller_.get()), poller_->drives());
    }
    // Cleared on the failed path and on the others alike, after the polls have been started but
    // not awaited.
    publish(crossCloud_, std::optional<CrossCloudTransfer>(), &AppModel::crossCloudChanged);
    publish(crossCloudProgress_, std::optional<CrossCloudProgress>(),
            &AppModel::crossCloudProgressChanged);
    co_return outcome;
}

// Goes through each ledger entry left by an earlier run. An entry is removed when its drive is no
// longer listed, or once settleLeftover reports the hidden file settled. It is kept when the drive
// is listed but has no client yet, or when settling did not succeed.
QCoro::Task<void> AppModel::settleUnfinishedTransfers() {
    const TransferLedger ledger = TransferLedger::load();
    for (const TransferLedger::Entry& entry : ledger.entries) {
        const auto drive = listedDrive(entry.domain);
        const std::optional<RcloneClient> client =
            drive ? driveClient(*drive) : std::optional<RcloneClient>();
        if (drive && !client) {
            continue;  // not ready: kept for the next start
        }
        std::optional<DriveTransfer::Job> job;
        // The job is passed only when both its id and the service pid were recorded, that is,
        // after the started callback ran.
        if (entry.job && entry.servicePid) {
            job = DriveTransfer::Job{*entry.job, *entry.servicePid};
        }
        // An entry for a drive that is no longer listed skips settling and falls through to
        // removal.
        if (drive) {
            const bool settled =
                co_await DriveTransfer::settleLeftover(*client, entry.temporaryPath, job);
            if (!settled) {
                continue;
            }
            qCInfo(lcModel, "a transfer cut short was settled");
        }
        TransferLedger::remove(entry.id);
    }
}

}  // namespace zephrilon
