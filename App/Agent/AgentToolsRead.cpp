#include <QVariantList>
#include <algorithm>
#include <limits>

#include "App/Agent/AgentPath.h"
#include "App/Agent/AgentTools.h"
#include "App/Model/AppModel.h"
#include "App/Text/ErrorDescription.h"

namespace zephrilon::AgentTools {

namespace {

constexpr qint64 defaultSearchLimit = 50;
constexpr qint64 defaultReadLimit = 1'048'576;

// "size_bytes" for a known size, "size_unknown" true for none.
void insertSize(QVariantMap& row, qint64 size) {
    if (size >= 0) {
        row.insert(QStringLiteral("size_bytes"), size);
    } else {
        row.insert(QStringLiteral("size_unknown"), true);
    }
}

}  // namespace

QCoro::Task<Response> search(Request request, AppModel& model) {
    const auto query = text(request, QStringLiteral("query"));
    if (!query || query->isEmpty()) {
        co_return failure(QStringLiteral("A query is required."));
    }
    const qint64 limit = count(request, QStringLiteral("limit"), defaultSearchLimit);
    const Readable shared = readable(model, QStringLiteral("search_drives"), std::nullopt);
    if (shared.refused) {
        co_return *shared.refused;
    }
    const qint64 perDrive = std::max<qint64>(1, limit / shared.drives.size());
    QVariantList rows;
    for (const AppModel::SearchHit& hit :
         model.search(*query, int(std::min<qint64>(perDrive, std::numeric_limits<int>::max())))) {
        if (qint64(rows.size()) >= limit) {
            break;
        }
        if (model.agentPermissions().level(hit.drive.domainIdentifier) ==
            AgentPermissions::Level::none) {
            continue;
        }
        QVariantMap row{{QStringLiteral("name"), hit.item.name},
                        {QStringLiteral("drive"), hit.drive.displayName},
                        {QStringLiteral("path"), hit.item.path},
                        {QStringLiteral("is_folder"), hit.item.isDirectory},
                        {QStringLiteral("downloaded"), hit.item.materialized}};
        insertSize(row, hit.item.size);
        rows.append(row);
    }
    audit(model, QStringLiteral("search_drives"), std::nullopt,
          QStringLiteral("\"%1\" → %2 result(s)").arg(*query).arg(rows.size()), true);
    co_return success({{QStringLiteral("results"), rows},
                       {QStringLiteral("searched_drives"), qint64(shared.drives.size())},
                       {QStringLiteral("note"), model.coverageNote(shared.drives)}});
}

QCoro::Task<Response> list(Request request, AppModel& model) {
    const auto drive = resolve(request, model);
    if (!drive) {
        co_return refuse(request, model, QStringLiteral("list_directory"));
    }
    const QString path = text(request, QStringLiteral("path")).value_or(QString());
    if (!AgentPath::isValid(path)) {
        co_return failure(AgentPath::invalidText());
    }
    QList<QVariantMap> entries;
    try {
        entries = co_await model.agentList(*drive, path);
    } catch (const std::exception& error) {
        co_return failure(ErrorDescription::of(error));
    }
    audit(model, QStringLiteral("list_directory"), drive->displayName,
          QStringLiteral("%1 — %2 item(s)")
              .arg(path.isEmpty() ? QStringLiteral("top level") : path)
              .arg(entries.size()),
          true);
    QVariantList rows;
    for (QVariantMap& entry : entries) {
        rows.append(std::move(entry));
    }
    co_return success({{QStringLiteral("entries"), rows}});
}

QCoro::Task<Response> info(Request request, AppModel& model) {
    const auto drive = resolve(request, model);
    if (!drive) {
        co_return refuse(request, model, QStringLiteral("get_file_info"));
    }
    const auto path = text(request, QStringLiteral("path"));
    if (path && !AgentPath::isValid(*path)) {
        co_return failure(AgentPath::invalidText());
    }
    const auto item = path ? model.agentItem(*drive, *path) : std::nullopt;
    if (!item) {
        co_return failure(QStringLiteral("No such file."));
    }
    audit(model, QStringLiteral("get_file_info"), drive->displayName, *path, true);
    QVariantMap result{
        {QStringLiteral("name"), item->name},
        {QStringLiteral("path"), item->path},
        {QStringLiteral("drive"), drive->displayName},
        {QStringLiteral("is_folder"), item->isDirectory},
        {QStringLiteral("modified"),
         item->modified ? QVariant(*item->modified) : QVariant(QString())},
        {QStringLiteral("downloaded"), item->materialized},
        {QStringLiteral("reading_requires_download"), !item->isDirectory && !item->materialized}};
    insertSize(result, item->size);
    co_return success(result);
}

QCoro::Task<Response> read(Request request, AppModel& model) {
    const QString tool = QStringLiteral("read_file");
    const auto drive = resolve(request, model);
    if (!drive) {
        co_return refuse(request, model, tool);
    }
    const auto path = text(request, QStringLiteral("path"));
    if (!path) {
        co_return failure(QStringLiteral("A path is required."));
    }
    if (!AgentPath::isValid(*path)) {
        co_return failure(AgentPath::invalidText());
    }
    const qint64 maximum = count(request, QStringLiteral("max_bytes"), defaultReadLimit);
    const auto failed = [&](const QString& reason) {
        audit(model, tool, drive->displayName, *path + QStringLiteral(" — ") + reason, false);
        return failure(reason);
    };

    // What a read of a file not on this computer moves: its catalogued size, or for a file the
    // catalog does not hold, the size the drive gives. A downloaded file costs nothing.
    qint64 charge = 0;
    const auto item = model.agentItem(*drive, *path);
    if (item && !item->isDirectory && !item->materialized) {
        charge = std::max<qint64>(item->size, 0);
    } else if (!item && !path->isEmpty()) {
        try {
            const auto entry = co_await model.agentStat(*drive, *path);
            if (!entry || entry->isDirectory) {
                co_return failed(QStringLiteral("No such file."));
            }
            charge = std::max<qint64>(entry->size, 0);
        } catch (const std::exception& error) {
            co_return failed(ErrorDescription::of(error));
        }
    }
    if (charge > 0) {
        if (auto refused = checkBudget(charge, tool, drive->displayName, model)) {
            co_return *refused;
        }
    }
    QString content;
    try {
        content = co_await model.agentRead(*drive, *path, maximum);
    } catch (const std::exception& error) {
        refundBudget(charge, model);
        co_return failed(ErrorDescription::of(error));
    }
    audit(model, tool, drive->displayName, *path, true);
    co_return success({{QStringLiteral("content"), content},
                       {QStringLiteral("path"), *path},
                       {QStringLiteral("drive"), drive->displayName}});
}

}  // namespace zephrilon::AgentTools
