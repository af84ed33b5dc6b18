/*
 * Undoes one journaled change on its drive. undo refuses entries already undone or underway,
 * claims the file and calls reverse, which picks by action: a created file or a copy is deleted,
 * an overwritten file gets its kept bytes back, and a move is sent back through
 * transferBetweenDrives. Before anything is touched, unchanged compares the file with what the
 * change left, by size and then by MD5, or by time where no MD5 was kept. Refusals go to
 * setLastError as false; only a full reversal marks the entry undone, saves the journal, records
 * an audit and polls each watched drive.
 */
#include <QScopeGuard>
#include <QUuid>
#include <algorithm>

#include "App/Engine/ChangePoller.h"
#include "App/Engine/ContentDigest.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppError.h"
#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"
#include "Platform/Core/Logging.h"

namespace zephrilon {

namespace {

// Prefix joined to each reason an undo fails for.
const QString couldNotUndo = QStringLiteral("Could not undo that: ");

}  // namespace

QCoro::Task<bool> AppModel::moveBack(UndoEntry entry, RuntimeConfig::Drive drive) {
    // The drive the file came from is looked up among all drives by its domain; a missing source
    // domain matches none.
    const auto source =
        std::find_if(drives_.cbegin(), drives_.cend(), [&](const RuntimeConfig::Drive& candidate) {
            return entry.sourceDomain && candidate.domainIdentifier == *entry.sourceDomain;
        });
    if (!entry.sourcePath || source == drives_.cend()) {
        setLastError(QStringLiteral("The drive it came from is no longer connected."));
        co_return false;
    }
    const RuntimeConfig::Drive from = *source;
    // The claim stays in a local, so it is held on the original path for the rest of moveBack,
    // over the whole transfer.
    const auto claim = claimFile(from, *entry.sourcePath);
    if (!claim) {
        setLastError(busyFileText());
        co_return false;
    }
    const auto item = agentItem(drive, entry.path);
    if (!item) {
        setLastError(QStringLiteral("That file is no longer where it was moved to."));
        co_return false;
    }
    if (!co_await unchanged(entry, drive)) {
        co_return false;
    }
    // A file that has since taken the original's place is never overwritten.
    if (co_await agentStat(from, *entry.sourcePath)) {
        setLastError(couldNotUndo + occupiedText(item->name, from.displayName));
        co_return false;
    }
    const QString sourcePath = *entry.sourcePath;
    // Example: source "Docs/a.txt" gives folder "Docs"; a source with no slash gives an empty
    // folder, which transferDestinationPath turns into the drive's root.
    const qsizetype slash = sourcePath.lastIndexOf(u'/');
    // Named, not written into the call: GCC 12 destroys a temporary made by a conditional
    // inside a co_await expression twice.
    const QString folder = slash < 0 ? QString() : sourcePath.left(slash);
    // The transfer goes back as a move, from the drive the file is on now to the one it came from.
    const TransferOutcome outcome =
        co_await transferBetweenDrives(*item, drive, from, folder, true);
    switch (outcome.result) {
        case TransferOutcome::Result::succeeded:
        case TransferOutcome::Result::sourceGone:
            co_return true;
        case TransferOutcome::Result::notStarted:
            // Thrown rather than reported, so undo's catch shows it after couldNotUndo.
            throw AppError::message(QStringLiteral("Zephrilon is not ready."));
        case TransferOutcome::Result::keptSource:
            // A copy is back where the file came from, and the file is still here.
            setLastError(outcome.notice);
            co_return false;
        case TransferOutcome::Result::failed:
            break;
    }
    // The notice names the file before its reason.
    const QString notice = outcome.notice.value_or(QString());
    const QString separator = QStringLiteral(" did not transfer: ");
    const qsizetype reason = notice.indexOf(separator);
    // Example: "a.txt did not transfer: timeout" becomes "Could not undo that: timeout". A notice
    // without the separator, such as a cancellation, is used whole.
    setLastError(couldNotUndo + (reason < 0 ? notice : notice.mid(reason + separator.size())));
    co_return false;
}

QString AppModel::occupiedText(const QString& name, const QString& driveName) {
    return QStringLiteral("There is already a file named %1 in that folder on %2.")
        .arg(name, driveName);
}

QCoro::Task<bool> AppModel::unchanged(UndoEntry entry, RuntimeConfig::Drive drive) {
    const QString cannotTell = QStringLiteral(
        "Zephrilon cannot tell whether that file has changed since, so it was left as it is.");
    // Without the size and time the change left, nothing can be compared, so the file is refused.
    if (!entry.leftSize || !entry.leftModified) {
        setLastError(cannotTell);
        co_return false;
    }
    const QString changed = QStringLiteral("That file has changed since, so it was left as it is.");
    const auto now = co_await agentStat(drive, entry.path);
    // A file that is gone, has become a folder or has another size fails at once, before any
    // content is read.
    if (!now || now->isDirectory || now->size != *entry.leftSize) {
        setLastError(changed);
        co_return false;
    }
    // What a change left is known by its content, whatever the file's time: undoing a later
    // write puts these very bytes back with a new time, and an edit that keeps the size within
    // one tick of the clock shows here. Where the drive keeps no MD5 the bytes are read back.
    // The time decides only for an entry that has no MD5.
    if (entry.leftMD5) {
        const auto client = driveClient(drive);
        if (!client) {
            throw AppError::message(QStringLiteral("Zephrilon is not ready."));
        }
        std::optional<QString> md5;
        try {
            md5 = co_await ContentDigest::of(*client, entry.path);
        } catch (const std::exception& error) {
            qCWarning(lcModel, "could not read back what a change left: %s", error.what());
        }
        if (!md5) {
            setLastError(cannotTell);
            co_return false;
        }
        // Hex digests are compared without regard to letter case.
        if (md5->compare(*entry.leftMD5, Qt::CaseInsensitive) != 0) {
            setLastError(changed);
            co_return false;
        }
        co_return true;
    }
    // Reached only for an entry with no MD5: the time must match exactly.
    if (now->modTime != entry.leftModified) {
        setLastError(changed);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> AppModel::reverse(UndoEntry entry, RuntimeConfig::Drive drive) {
    switch (entry.action) {
        case UndoEntry::Action::wrote: {
            // A file the change created is deleted, after the check; no backup is needed.
            if (entry.createdFile) {
                if (!co_await unchanged(entry, drive)) {
                    co_return false;
                }
                co_await agentDelete(drive, entry.path);
                co_return true;
            }
            const auto bytes =
                entry.backupFile ? UndoJournal::readBackup(*entry.backupFile) : std::nullopt;
            // A missing backup is reported before the file is even looked at.
            if (!bytes) {
                setLastError(QStringLiteral(
                    "The previous contents were not kept, so this cannot be put back."));
                co_return false;
            }
            if (!co_await unchanged(entry, drive)) {
                co_return false;
            }
            // Each restore writes through its own temporary name, made unique by a fresh UUID.
            const QString temporary =
                temporaryWritePath(entry.path, QUuid::createUuid().toString(QUuid::WithoutBraces));
            co_await agentWrite(drive, entry.path, *bytes, temporary);
            co_return true;
        }
        case UndoEntry::Action::copied:
            if (!co_await unchanged(entry, drive)) {
                co_return false;
            }
            co_await agentDelete(drive, entry.path);
            co_return true;
        case UndoEntry::Action::moved:
            co_return co_await moveBack(entry, drive);
    }
    // Reached only for an action the switch does not name.
    co_return false;
}

QCoro::Task<void> AppModel::undo(UndoEntry entry) {
    // The journal's own copy tells whether the change was undone since the entry was read.
    const bool undone =
        entry.undone ||
        std::any_of(undoJournal_.entries.cbegin(), undoJournal_.entries.cend(),
                    [&](const UndoEntry& each) { return each.id == entry.id && each.undone; });
    if (undone) {
        setLastError(QStringLiteral("That change has already been undone."));
        co_return;
    }
    // undoing_ holds the ids being undone across the awaits below, so a second request for the
    // same change is refused, not run twice.
    if (undoing_.contains(entry.id)) {
        setLastError(QStringLiteral("That change is already being undone."));
        co_return;
    }
    const auto found = listedDrive(entry.driveDomain);
    if (!found) {
        setLastError(entry.drive + QStringLiteral(" is no longer connected."));
        co_return;
    }
    const RuntimeConfig::Drive drive = *found;
    const auto claim = claimFile(drive, entry.path);
    if (!claim) {
        setLastError(busyFileText());
        co_return;
    }
    undoing_.insert(entry.id);
    // The scope guard removes the id on every exit, including a return from reverse and a thrown
    // error.
    const auto release = qScopeGuard([this, id = entry.id] { undoing_.remove(id); });

    // Errors thrown inside reverse, such as "not ready" from moveBack, become couldNotUndo plus
    // their description.
    try {
        if (!co_await reverse(entry, drive)) {
            co_return;
        }
    } catch (const std::exception& error) {
        setLastError(couldNotUndo + ErrorDescription::of(error));
        co_return;
    }

    // The journal is changed on a copy and then published whole through setUndoJournal before it
    // is saved.
    UndoJournal journal = undoJournal_;
    journal.markUndone(entry.id);
    setUndoJournal(std::move(journal));
    persistUndoJournal();
    recordAudit({QUuid::createUuid(), QDateTime::currentDateTimeUtc(), QStringLiteral("undo"),
                 entry.drive, QStringLiteral("reversed: ") + entry.summary(), true});
    // The drive list is copied before the awaits, so each poll runs in turn over a fixed list.
    const QList<RuntimeConfig::Drive> watched = poller_->drives();
    for (const RuntimeConfig::Drive& each : watched) {
        co_await poller_->poll(each);
    }
}

}  // namespace zephrilon
