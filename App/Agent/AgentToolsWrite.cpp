#include <QCryptographicHash>
#include <QUuid>

#include "App/Agent/AgentPath.h"
#include "App/Agent/AgentTools.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Logging.h"

namespace zephrilon::AgentTools {

namespace {

// The first drive with that display name (ignoring case), shared or not.
std::optional<RuntimeConfig::Drive> connectedDrive(const AppModel& model, const QString& name) {
    for (const RuntimeConfig::Drive& drive : model.drives()) {
        if (drive.displayName.compare(name, Qt::CaseInsensitive) == 0) {
            return drive;
        }
    }
    return std::nullopt;
}

UndoEntry undoEntry(UndoEntry::Action action, const QString& tool,
                    const RuntimeConfig::Drive& drive, const QString& path) {
    UndoEntry entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entry.action = action;
    entry.date = QDateTime::currentDateTimeUtc();
    entry.tool = tool;
    entry.drive = drive.displayName;
    entry.driveDomain = drive.domainIdentifier;
    entry.path = path;
    return entry;
}

// The entry with what the change left at its path, as the drive gives it right after the
// change, so that undo can tell whether the file changed since. Left out when the drive cannot
// say; undo then leaves the file alone. What it left goes into the catalog at once, so that the
// assistant's next call finds the file there.
QCoro::Task<UndoEntry> withWhatItLeft(UndoEntry entry, AppModel& model,
                                      RuntimeConfig::Drive drive) {
    try {
        if (const auto left = co_await model.agentStat(drive, entry.path);
            left && !left->isDirectory) {
            entry.leftSize = left->size;
            entry.leftModified = left->modTime;
            model.catalogueAgentFile(drive, entry.path, *left);
        }
    } catch (const std::exception& error) {
        qCWarning(lcAgent, "could not note what a change left: %s", error.what());
    }
    co_return entry;
}

}  // namespace

QCoro::Task<Response> write(Request request, AppModel& model) {
    const QString tool = QStringLiteral("write_file");
    const auto drive = resolve(request, model);
    if (!drive) {
        co_return refuse(request, model, tool);
    }
    if (model.agentPermissions().level(drive->domainIdentifier) !=
        AgentPermissions::Level::readWrite) {
        audit(model, tool, drive->displayName, QStringLiteral("write access not granted"), false);
        co_return failure(drive->displayName +
                          QStringLiteral(" is shared read-only. Grant write access in Zephrilon "
                                         "if you intend this."));
    }
    const auto path = text(request, QStringLiteral("path"));
    const auto content = text(request, QStringLiteral("content"));
    if (!path || !content) {
        co_return failure(QStringLiteral("A path and content are required."));
    }
    if (const auto refused = AgentPath::refusal(*path)) {
        co_return failure(*refused);
    }
    if (auto refused = refuseUnreachable({*drive}, tool, model)) {
        co_return *refused;
    }
    const QByteArray bytes = content->toUtf8();
    const bool dryRun = flag(request, QStringLiteral("dry_run")).value_or(false);
    const auto refused = [&](const QString& sentence) {
        audit(model, tool, drive->displayName, *path + QStringLiteral(" — ") + sentence, false);
        return failure(sentence);
    };

    // One change to a file at a time: what is there now, the backup and the write belong
    // together.
    std::optional<AppModel::FileClaim> claim;
    if (!dryRun) {
        claim = model.claimFile(*drive, *path);
        if (!claim) {
            co_return refused(busyText());
        }
    }
    if (auto linked = co_await confine(*path, *drive, tool, model)) {
        co_return *linked;
    }

    // What the drive holds now decides whether the write replaces a file: the catalog may not
    // have caught up with a file made or deleted elsewhere.
    std::optional<qint64> existing;  // the size of the file there, -1 when unknown
    try {
        const auto entry = co_await model.agentStat(*drive, *path);
        if (entry && entry->isDirectory) {
            co_return failure(QStringLiteral("That path is a folder."));
        }
        if (entry) {
            existing = entry->size;
        }
    } catch (const std::exception& error) {
        co_return failure(reason(error));
    }

    if (dryRun) {
        audit(model, tool, drive->displayName, QStringLiteral("dry run: ") + *path, true);
        co_return success(
            {{QStringLiteral("dry_run"), true},
             {QStringLiteral("would_write"), *path},
             {QStringLiteral("drive"), drive->displayName},
             {QStringLiteral("would_replace_existing"), existing.has_value()},
             {QStringLiteral("bytes"), qint64(bytes.size())},
             {QStringLiteral("reversible"), !existing || *existing <= AppModel::agentBackupLimit}});
    }

    // What it replaces is kept whole, or it is not replaced.
    std::optional<QString> backup;
    if (existing) {
        try {
            backup = co_await model.backUpBeforeWrite(*drive, *path, *existing);
        } catch (const std::exception& error) {
            co_return refused(reason(error));
        }
    }
    // Recorded before the change begins, so that a write cut short is known, and what it left
    // cleaned up, even after a crash.
    UndoEntry entry = undoEntry(UndoEntry::Action::wrote, tool, *drive, *path);
    entry.backupFile = backup;
    entry.createdFile = !existing;
    entry.leftMD5 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    entry.leftSize = bytes.size();  // what the write leaves, until it is seen on the drive
    entry.temporaryPath = AppModel::temporaryWritePath(*path, entry.id);
    model.recordUndo(entry);
    std::optional<QString> failed;
    try {
        co_await model.agentWrite(*drive, *path, bytes, *entry.temporaryPath);
    } catch (const std::exception& error) {
        failed = reason(error);
    }
    // A failed write leaves the file as it was, unless its bytes had landed before the failure.
    if (failed) {
        const bool landed = co_await model.settleUnfinishedWrite(entry);
        if (!landed) {
            co_return refused(*failed);
        }
    } else {
        entry.temporaryPath.reset();
        entry = co_await withWhatItLeft(entry, model, *drive);
        model.replaceUndo(entry);
    }
    audit(model, tool, drive->displayName,
          QStringLiteral("%1 — %2 bytes").arg(*path).arg(bytes.size()), true);
    co_return success({{QStringLiteral("written"), *path},
                       {QStringLiteral("drive"), drive->displayName},
                       {QStringLiteral("reversible"), true}});
}

QCoro::Task<Response> transfer(Request request, AppModel& model) {
    const QString tool = QStringLiteral("transfer_file");
    const auto fromName = text(request, QStringLiteral("from_drive"));
    const auto path = text(request, QStringLiteral("path"));
    const auto toName = text(request, QStringLiteral("to_drive"));
    if (!fromName || !path || !toName) {
        co_return failure(QStringLiteral("from_drive, path and to_drive are required."));
    }
    const bool move = flag(request, QStringLiteral("move")).value_or(false);
    const QString folder = text(request, QStringLiteral("to_folder")).value_or(QString());
    // The folder is checked as the transfer will use it, trimmed, with a name in it.
    const QStringList checked{*path,
                              AppModel::transferDestinationPath(folder, QStringLiteral("x"))};
    for (const QString& each : checked) {
        if (const auto refused = AgentPath::refusal(each)) {
            co_return failure(*refused);
        }
    }
    const auto source = connectedDrive(model, *fromName);
    const auto destination = connectedDrive(model, *toName);
    if (!source || !destination) {
        co_return failure(QStringLiteral("Both drives must be connected."));
    }
    if (source->domainIdentifier == destination->domainIdentifier) {
        co_return failure(QStringLiteral("The source and destination are the same drive."));
    }
    const AgentPermissions& permissions = model.agentPermissions();
    if (permissions.level(destination->domainIdentifier) != AgentPermissions::Level::readWrite) {
        audit(model, tool, destination->displayName, QStringLiteral("no write access"), false);
        co_return failure(destination->displayName +
                          QStringLiteral(" is not shared for writing. Grant write access in "
                                         "Zephrilon if you intend this."));
    }
    const AgentPermissions::Level sourceLevel = permissions.level(source->domainIdentifier);
    if (move && sourceLevel != AgentPermissions::Level::readWrite) {
        audit(model, tool, source->displayName,
              QStringLiteral("move needs write access at the source"), false);
        co_return failure(QStringLiteral("Moving deletes the original, so ") + source->displayName +
                          QStringLiteral(" also has to be shared for writing. Copy instead, or "
                                         "grant write access there."));
    }
    // A copy reads the source, so the source must be shared at least for reading.
    if (sourceLevel == AgentPermissions::Level::none) {
        audit(model, tool, *fromName, QStringLiteral("not shared with agents"), false);
        co_return failure(*fromName +
                          QStringLiteral(" is not shared with agents, or does not exist. Grant "
                                         "access in Zephrilon under Agent Access."));
    }
    if (auto refused = refuseUnreachable({*source, *destination}, tool, model)) {
        co_return *refused;
    }
    // The catalog's row, else what the drive holds there: the catalog may not have caught up
    // with a file made a moment ago. A path the catalog does not hold is confined before the
    // drive is asked about it.
    std::optional<CatalogItem> item = model.agentItem(*source, *path);
    bool sourceConfined = false;
    if (!item) {
        if (auto linked = co_await confine(*path, *source, tool, model)) {
            co_return *linked;
        }
        sourceConfined = true;
        try {
            item = co_await model.agentFileOnDrive(*source, *path);
        } catch (const std::exception& error) {
            co_return failure(reason(error));
        }
    }
    if (!item || item->isDirectory) {
        co_return failure(QStringLiteral("No file at that path on ") + source->displayName +
                          QStringLiteral("."));
    }
    const QString destinationPath = AppModel::transferDestinationPath(folder, item->name);
    const bool dryRun = flag(request, QStringLiteral("dry_run")).value_or(false);
    // One change to a file at a time: the file it makes, and the original a move deletes.
    std::optional<AppModel::FileClaim> destinationClaim;
    std::optional<AppModel::FileClaim> sourceClaim;
    if (!dryRun) {
        destinationClaim = model.claimFile(*destination, destinationPath);
        if (destinationClaim && move) {
            sourceClaim = model.claimFile(*source, item->path);
        }
        if (!destinationClaim || (move && !sourceClaim)) {
            audit(model, tool, destination->displayName,
                  QStringLiteral("another change in progress"), false);
            co_return failure(busyText());
        }
    }
    if (!sourceConfined) {
        if (auto linked = co_await confine(item->path, *source, tool, model)) {
            co_return *linked;
        }
    }
    if (auto linked = co_await confine(destinationPath, *destination, tool, model)) {
        co_return *linked;
    }
    try {
        if (co_await model.agentStat(*destination, destinationPath)) {
            audit(model, tool, destination->displayName, QStringLiteral("destination exists"),
                  false);
            co_return failure(AppModel::occupiedText(item->name, destination->displayName));
        }
    } catch (const std::exception& error) {
        const QString why = reason(error);
        audit(model, tool, destination->displayName, why, false);
        co_return failure(why);
    }
    const qint64 size = std::max<qint64>(item->size, 0);
    if (auto refused = checkBudget(size, tool, destination->displayName, model)) {
        co_return *refused;
    }
    if (dryRun) {
        refundBudget(size, model);
        audit(model, tool, destination->displayName, QStringLiteral("dry run: ") + item->name,
              true);
        co_return success({{QStringLiteral("dry_run"), true},
                           {QStringLiteral("would_move"), move},
                           {QStringLiteral("file"), item->name},
                           {QStringLiteral("from"), source->displayName},
                           {QStringLiteral("to"), destination->displayName},
                           {QStringLiteral("size_bytes"), size}});
    }

    // What landed is known by its content, so that undo can tell an edit made since even on a
    // drive that keeps no hash.
    const TransferOutcome outcome =
        co_await model.transferBetweenDrives(*item, *source, *destination, folder, move, true);
    if (outcome.result == TransferOutcome::Result::notStarted ||
        outcome.result == TransferOutcome::Result::failed) {
        refundBudget(size, model);
        if (outcome.result == TransferOutcome::Result::notStarted) {
            co_return notReady();
        }
        const QString notice = outcome.notice.value_or(QString());
        audit(model, tool, destination->displayName, notice, false);
        co_return failure(notice);
    }
    // A move that kept its source made a copy, and is recorded and undone as one; one whose
    // source went meanwhile left the copy alone, and is undone as a move.
    const bool moved = move && (outcome.result == TransferOutcome::Result::succeeded ||
                                outcome.result == TransferOutcome::Result::sourceGone);
    // Named, not written into the call: GCC 12 destroys a temporary made by a conditional
    // inside a co_await expression twice.
    const UndoEntry change = undoEntry(moved ? UndoEntry::Action::moved : UndoEntry::Action::copied,
                                       tool, *destination, outcome.destinationPath);
    UndoEntry entry = co_await withWhatItLeft(change, model, *destination);
    entry.leftMD5 = outcome.md5;
    audit(model, tool, destination->displayName,
          QStringLiteral("%1 %2 from %3")
              .arg(moved ? QStringLiteral("moved") : QStringLiteral("copied"), item->name,
                   source->displayName),
          true);
    entry.sourceDrive = source->displayName;
    entry.sourceDomain = source->domainIdentifier;
    entry.sourcePath = item->path;
    model.recordUndo(entry);
    QVariantMap answer{{QStringLiteral("moved"), moved},
                       {QStringLiteral("file"), item->name},
                       {QStringLiteral("from"), source->displayName},
                       {QStringLiteral("to"), destination->displayName}};
    if (outcome.result == TransferOutcome::Result::keptSource ||
        outcome.result == TransferOutcome::Result::sourceGone) {
        answer.insert(QStringLiteral("note"), outcome.notice.value_or(QString()));
    }
    co_return success(std::move(answer));
}

}  // namespace zephrilon::AgentTools
