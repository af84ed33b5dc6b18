#include <QUuid>

#include "App/Agent/AgentPath.h"
#include "App/Agent/AgentTools.h"
#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"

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
    if (!AgentPath::isValid(*path)) {
        co_return failure(AgentPath::invalidText());
    }
    const qsizetype bytes = content->toUtf8().size();

    // What is there now decides whether the write replaces a file: the catalog, else the drive.
    bool exists = false;
    if (const auto item = model.agentItem(*drive, *path)) {
        if (item->isDirectory) {
            co_return failure(QStringLiteral("That path is a folder."));
        }
        exists = true;
    } else {
        try {
            const auto entry = co_await model.agentStat(*drive, *path);
            if (entry && entry->isDirectory) {
                co_return failure(QStringLiteral("That path is a folder."));
            }
            exists = entry.has_value();
        } catch (const std::exception& error) {
            co_return failure(ErrorDescription::of(error));
        }
    }

    if (flag(request, QStringLiteral("dry_run")).value_or(false)) {
        audit(model, tool, drive->displayName, QStringLiteral("dry run: ") + *path, true);
        co_return success({{QStringLiteral("dry_run"), true},
                           {QStringLiteral("would_write"), *path},
                           {QStringLiteral("drive"), drive->displayName},
                           {QStringLiteral("would_replace_existing"), exists},
                           {QStringLiteral("bytes"), qint64(bytes)}});
    }

    std::optional<QString> backup;
    if (exists) {
        backup = co_await model.backUpBeforeWrite(*drive, *path);
    }
    try {
        co_await model.agentWrite(*drive, *path, *content);
    } catch (const std::exception& error) {
        co_return failure(ErrorDescription::of(error));
    }
    audit(model, tool, drive->displayName, QStringLiteral("%1 — %2 bytes").arg(*path).arg(bytes),
          true);
    UndoEntry entry = undoEntry(UndoEntry::Action::wrote, tool, *drive, *path);
    entry.backupFile = backup;
    entry.createdFile = !exists;
    model.recordUndo(entry);
    co_return success({{QStringLiteral("written"), *path},
                       {QStringLiteral("drive"), drive->displayName},
                       {QStringLiteral("reversible"), backup.has_value() || !exists}});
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
    if (!AgentPath::isValid(*path) ||
        !AgentPath::isValid(AppModel::transferDestinationPath(folder, QStringLiteral("x")))) {
        co_return failure(AgentPath::invalidText());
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
    const auto item = model.agentItem(*source, *path);
    if (!item || item->isDirectory) {
        co_return failure(QStringLiteral("No file at that path on ") + source->displayName +
                          QStringLiteral("."));
    }
    const QString destinationPath = AppModel::transferDestinationPath(folder, item->name);
    try {
        if (co_await model.agentStat(*destination, destinationPath)) {
            audit(model, tool, destination->displayName, QStringLiteral("destination exists"),
                  false);
            co_return failure(AppModel::occupiedText(item->name, destination->displayName));
        }
    } catch (const std::exception& error) {
        const QString reason = ErrorDescription::of(error);
        audit(model, tool, destination->displayName, reason, false);
        co_return failure(reason);
    }
    const qint64 size = std::max<qint64>(item->size, 0);
    if (auto refused = checkBudget(size, tool, destination->displayName, model)) {
        co_return *refused;
    }
    if (flag(request, QStringLiteral("dry_run")).value_or(false)) {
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

    const TransferOutcome outcome =
        co_await model.transferBetweenDrives(*item, *source, *destination, folder, move);
    if (outcome.result != TransferOutcome::Result::succeeded) {
        refundBudget(size, model);
        if (outcome.result == TransferOutcome::Result::notStarted) {
            co_return notReady();
        }
        const QString notice = outcome.notice.value_or(QString());
        audit(model, tool, destination->displayName, notice, false);
        co_return failure(notice);
    }
    audit(model, tool, destination->displayName,
          QStringLiteral("%1 %2 from %3")
              .arg(move ? QStringLiteral("moved") : QStringLiteral("copied"), item->name,
                   source->displayName),
          true);
    UndoEntry entry = undoEntry(move ? UndoEntry::Action::moved : UndoEntry::Action::copied, tool,
                                *destination, outcome.destinationPath);
    entry.sourceDrive = source->displayName;
    entry.sourceDomain = source->domainIdentifier;
    entry.sourcePath = item->path;
    model.recordUndo(entry);
    co_return success({{QStringLiteral("moved"), move},
                       {QStringLiteral("file"), item->name},
                       {QStringLiteral("from"), source->displayName},
                       {QStringLiteral("to"), destination->displayName}});
}

}  // namespace zephrilon::AgentTools
