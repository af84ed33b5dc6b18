/*
 * Holds the table that maps each tool name to its handler, and the guards the handlers share:
 * finding shared drives by name, reserving and refunding the transfer budget, refusing drives
 * shown as unreachable, checking paths for links, and reading typed arguments. The refusing guards
 * record an audit entry on the model before they build the failure reply, so denials appear in the
 * activity record next to allowed calls. `run` itself audits nothing, and `notReady` is not
 * audited either.
 */
#include "App/Agent/AgentTools.h"

#include <QDateTime>
#include <QUuid>

#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"
#include "Platform/Core/ByteCount.h"
#include "Shared/Agent/AgentProtocolTools.h"
#include "Shared/Rclone/FeaturedBackend.h"
#include "Shared/Rclone/RcloneError.h"

namespace zephrilon::AgentTools {

namespace {

const QString driveKey = QStringLiteral("drive");
// Follows the drive name directly, hence the leading space: "Photos" gives "Photos is not shared
// with agents, or does not exist. Grant access in Zephrilon under Agent Access."
const QString grantAdvice = QStringLiteral(
    " is not shared with agents, or does not exist. Grant "
    "access in Zephrilon under Agent Access.");
// The audit detail written for every refusal of a drive that is not shared.
const QString notShared = QStringLiteral("not shared with agents");

// Case-insensitive, so a request for "photos" matches a drive shown as "Photos".
bool sameName(const QString& left, const QString& right) {
    return left.compare(right, Qt::CaseInsensitive) == 0;
}

// Any level other than none counts as shared.
bool isShared(const RuntimeConfig::Drive& drive, const AppModel& model) {
    return model.agentPermissions().level(drive.domainIdentifier) != AgentPermissions::Level::none;
}

// The argument's value when it holds that kind of JSON value.
std::optional<QVariant> argument(const Request& request, const QString& key, QMetaType::Type type) {
    const auto found = request.arguments.constFind(key);
    // The value's type must match exactly, so a "drive" given as the number 5 is treated as absent
    // and is never turned into the text "5".
    if (found == request.arguments.cend() || found->value.typeId() != type) {
        return std::nullopt;
    }
    return found->value;
}

}  // namespace

const QList<Entry>& table() {
    // A function-local static, built once on the first call. `drive_status` is wrapped in a lambda
    // because `status` is synchronous and returns a plain Response, and a lambda that captures
    // nothing converts to the `Tool` function pointer.
    static const QList<Entry> tools{
        {"drive_status",
         [](Request, AppModel& model) -> QCoro::Task<Response> { co_return status(model); }},
        {"search_drives", search},
        {"list_directory", list},
        {"get_file_info", info},
        {"read_file", read},
        {"write_file", write},
        {"find_duplicates", duplicates},
        {"storage_summary", storage},
        {"recent_changes", recent},
        {"transfer_file", transfer},
        {"propose_cleanup", cleanup},
    };
    return tools;
}

QCoro::Task<Response> run(Request request, AppModel& model) {
    // A linear scan that stops at the first name that matches exactly, so order only matters if
    // two entries shared a name.
    for (const Entry& entry : table()) {
        if (request.tool == QLatin1String(entry.name)) {
            // The request is moved only on this branch, which returns at once, so the fall-through
            // below can still read `request.tool`.
            co_return co_await entry.tool(std::move(request), model);
        }
    }
    co_return failure(QStringLiteral("Unknown tool ") + request.tool + QLatin1Char('.'));
}

Response status(AppModel& model) {
    // Downloaded bytes are looked up by domain identifier; a drive with no entry reads as 0.
    const auto downloaded = model.diskUsage().byDrive;
    const AgentPermissions& permissions = model.agentPermissions();
    QVariantList rows;
    for (const RuntimeConfig::Drive& drive : model.drives()) {
        rows.append(QVariantMap{
            {QStringLiteral("name"), drive.displayName},
            // (The installed rclone spells two featured backends its own way.)
            {QStringLiteral("service"),
             FeaturedBackend::friendlyNames().value(FeaturedBackend::canonicalName(drive.backend),
                                                    drive.backend)},
            // A drive without an entry reads as ready.
            {QStringLiteral("health"), model.health().value(drive.domainIdentifier).text()},
            {QStringLiteral("downloaded_bytes"), qint64(downloaded.value(drive.domainIdentifier))},
            {QStringLiteral("agent_access"),
             AgentPermissions::rawValue(permissions.level(drive.domainIdentifier))},
        });
    }
    // The count covers every drive listed, including drives that are not shared.
    audit(model, QStringLiteral("drive_status"), std::nullopt,
          QStringLiteral("listed %1 drive(s)").arg(rows.size()), true);
    return success({
        {QStringLiteral("drives"), rows},
        {QStringLiteral("agent_access_enabled"), permissions.isEnabled},
    });
}

std::optional<RuntimeConfig::Drive> resolve(const Request& request, const AppModel& model) {
    const auto name = text(request, driveKey);
    // A missing "drive" argument and a non-string one look the same as an unshared drive; `refuse`
    // then reports "that drive".
    if (!name) {
        return std::nullopt;
    }
    for (const RuntimeConfig::Drive& drive : model.drives()) {
        if (sameName(drive.displayName, *name)) {
            // The first drive of that name decides, shared or not.
            return isShared(drive, model) ? std::optional(drive) : std::nullopt;
        }
    }
    return std::nullopt;
}

Response refuse(const Request& request, AppModel& model, const QString& tool) {
    // Without a usable "drive" argument the reply reads "that drive is not shared with agents, …",
    // and the audit records "that drive" as the drive.
    const QString name = text(request, driveKey).value_or(QStringLiteral("that drive"));
    audit(model, tool, name, notShared, false);
    return failure(name + grantAdvice);
}

Readable readable(AppModel& model, const QString& tool, const std::optional<QString>& named) {
    Readable result;
    for (const RuntimeConfig::Drive& drive : model.drives()) {
        // With no name, every shared drive passes. For example, with "Photos" shared and "Work"
        // not, `named` = "photos" gives [Photos], and `named` = "work" gives nothing.
        if (isShared(drive, model) && (!named || sameName(drive.displayName, *named))) {
            result.drives.append(drive);
        }
    }
    if (!result.drives.isEmpty()) {
        return result;
    }
    // A named drive that exists but is not shared gets the same sentence as one that does not
    // exist.
    if (named) {
        audit(model, tool, *named, notShared, false);
        result.refused = failure(*named + grantAdvice);
    } else {
        audit(model, tool, std::nullopt, QStringLiteral("no drives granted"), false);
        result.refused =
            failure(QStringLiteral("No drives have been shared with agents. Grant "
                                   "access in Zephrilon under Agent Access."));
    }
    return result;
}

std::optional<Response> checkBudget(qint64 size, const QString& tool, const QString& drive,
                                    AppModel& model) {
    // The size is reserved as soon as it passes: requests in flight together cannot go past the
    // limit between them.
    if (model.reserveAgentBudget(size)) {
        return std::nullopt;
    }
    audit(model, tool, drive, QStringLiteral("would exceed the transfer budget"), false);
    // The amount quoted is what remains after the failed reservation, which reserved nothing.
    return failure(AgentBudget::refusal(ByteCount::format(model.agentBudget().remaining())));
}

void refundBudget(qint64 size, AppModel& model) {
    // Must only be given sizes that `checkBudget` reserved; otherwise the remaining budget grows
    // past what was actually spent.
    model.refundAgentBudget(size);
}

QString busyText() {
    return AppModel::busyFileText() + QLatin1Char(' ') + AgentProtocol::outcomeAdvice();
}

std::optional<Response> refuseUnreachable(const QList<RuntimeConfig::Drive>& drives,
                                          const QString& tool, AppModel& model) {
    for (const RuntimeConfig::Drive& drive : drives) {
        // The health the app shows for a drive its host or its latest poll found out of reach.
        const Health health = model.health().value(drive.domainIdentifier);
        // Both the kind and the exact message must match, so an offline drive with any other
        // message is not refused here. The first unreachable drive in list order is the one named.
        if (health.kind() != Health::Case::offline ||
            health.message() != QLatin1String("Cannot reach the drive")) {
            continue;
        }
        audit(model, tool, drive.displayName, QStringLiteral("cannot reach the drive"), false);
        return failure(drive.displayName +
                       QStringLiteral(" cannot be reached now, so nothing was done. Try again "
                                      "once Zephrilon shows the drive as ready."));
    }
    return std::nullopt;
}

// Its arguments are taken by value so that they live in the coroutine frame across the `co_await`.
QCoro::Task<std::optional<Response>> confine(QString path, RuntimeConfig::Drive drive, QString tool,
                                             AppModel& model) {
    std::optional<QString> refused;
    try {
        refused = co_await model.agentLinkRefusal(drive, path);
    } catch (const std::exception& error) {
        // A failure of the check itself becomes the failure reply without an audit entry.
        co_return failure(reason(error));
    }
    if (!refused) {
        co_return std::nullopt;
    }
    // The audit detail joins the path and the model's reason, for example "docs/a.txt — <reason>".
    audit(model, tool, drive.displayName, path + QStringLiteral(" — ") + *refused, false);
    co_return failure(*refused);
}

std::optional<QString> text(const Request& request, const QString& key) {
    const auto value = argument(request, key, QMetaType::QString);
    return value ? std::optional(value->toString()) : std::nullopt;
}

std::optional<bool> flag(const Request& request, const QString& key) {
    const auto value = argument(request, key, QMetaType::Bool);
    return value ? std::optional(value->toBool()) : std::nullopt;
}

std::optional<qint64> number(const Request& request, const QString& key) {
    const auto found = request.arguments.constFind(key);
    // Unlike `text` and `flag`, this does no type check here and leaves the conversion to the
    // entry's `intValue`.
    return found == request.arguments.cend() ? std::nullopt : found->intValue();
}

qint64 count(const Request& request, const QString& key, qint64 fallback) {
    const auto value = number(request, key);
    // Zero is kept, so "limit": 0 stays 0, while "limit": -3 gives the fallback.
    return value && *value >= 0 ? *value : fallback;
}

void audit(AppModel& model, const QString& tool, const std::optional<QString>& drive,
           const QString& detail, bool allowed) {
    // Each entry gets a new UUID and a UTC timestamp, so two audits of the same call remain
    // distinct entries.
    model.recordAudit(AgentAuditEntry{QUuid::createUuid(), QDateTime::currentDateTimeUtc(), tool,
                                      drive, detail, allowed});
}

Response success(QVariantMap result) {
    return Response{true, AnyCodable(std::move(result)), std::nullopt};
}

Response failure(const QString& sentence) {
    return Response{false, std::nullopt, sentence};
}

QString reason(const std::exception& error) {
    const auto* rclone = dynamic_cast<const RcloneError*>(&error);
    // rclone's own message, when it has one, takes priority even over an unreachable kind.
    if (rclone && !rclone->message().isEmpty()) {
        return QStringLiteral("The drive answered: ") + rclone->message();
    }
    // A content request (a download, the upload) reports the connection itself: refused, or
    // dropped by a service that went away (an upload cut off by it may end in a failure Qt
    // does not name).
    const auto* transport = dynamic_cast<const TransportError*>(&error);
    // An RcloneError with an empty message but the unreachable kind also gets the service
    // sentence. A `dynamic_cast` to a type the error is not yields null, so each test only applies
    // to its own error type.
    if ((rclone && rclone->kind() == RcloneError::Case::unreachable) ||
        (transport && (transport->code() == QNetworkReply::ConnectionRefusedError ||
                       transport->code() == QNetworkReply::RemoteHostClosedError ||
                       transport->code() == QNetworkReply::UnknownNetworkError))) {
        return serviceNotAnsweringText();
    }
    // Every other error, including an RcloneError of another kind with no message, gets the
    // generic description.
    return ErrorDescription::of(error);
}

QString serviceNotAnsweringText() {
    return QStringLiteral(
        "Zephrilon's background service is not answering, so nothing was done. Try again in a "
        "moment.");
}

Response notReady() {
    return failure(QStringLiteral("Zephrilon is not ready."));
}

}  // namespace zephrilon::AgentTools
