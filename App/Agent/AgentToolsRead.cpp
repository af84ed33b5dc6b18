#include <QLocale>
#include <QVariantList>
#include <algorithm>
#include <limits>

#include "App/Agent/AgentPath.h"
#include "App/Agent/AgentTools.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/ByteCount.h"
#include "Shared/Rclone/RcloneError.h"
#include "Shared/Rclone/TransportError.h"

namespace zephrilon::AgentTools {

namespace {

constexpr qint64 defaultSearchLimit = 50;
constexpr qint64 defaultReadLimit = 1'048'576;

// A file larger than the read's "max_bytes", named with its value so that a read can ask again
// for more.
QString tooLargeText(qint64 size, qint64 maximum) {
    return QStringLiteral("That file is %1, beyond this read's max_bytes (%2 bytes).")
        .arg(ByteCount::format(size))
        .arg(maximum);
}

// A file whose text cannot travel in one bridge reply. `escaped` when it is the text as the
// reply writes it that is too long, not the file.
QString beyondReplyText(qint64 size, qint64 room, bool escaped = false) {
    return QStringLiteral("%1 %2, beyond the %3 one read can return.")
        .arg(escaped ? QStringLiteral("Written into a reply, that file's text comes to")
                     : QStringLiteral("That file is"),
             ByteCount::format(size), ByteCount::format(room));
}

// The most bytes of text a read of `path` can answer with: one bridge reply, its line feed
// included, less the rest of the answer.
qint64 replyRoom(const QString& path, const QString& driveName) {
    const Response empty = success({{QStringLiteral("content"), QByteArray()},
                                    {QStringLiteral("path"), path},
                                    {QStringLiteral("drive"), driveName}});
    return AgentProtocol::maximumReply - 1 - *empty.encodedSize();
}

// A read the drive stopped sending while the service still answers.
QString cutShortText() {
    return QStringLiteral(
        "The drive stopped sending that file part way, as it does when the file changes while "
        "it is read. Read it again.");
}

// The failure of a listing or a read: the drive's refusal of it to this user says so, in the
// words of `refused`; any other failure gives its reason.
QString failureText(const std::exception& error, const QString& refused) {
    const auto* rclone = dynamic_cast<const RcloneError*>(&error);
    return rclone && rclone->refusal() != RcloneError::Refusal::none ? refused : reason(error);
}

QString folderRefusedText() {
    return QStringLiteral("Zephrilon is not allowed to open that folder.");
}

QString fileRefusedText() {
    return QStringLiteral("Zephrilon is not allowed to read that file.");
}

// "size_bytes" for a known size, "size_unknown" true for none.
void insertSize(QVariantMap& row, qint64 size) {
    if (size >= 0) {
        row.insert(QStringLiteral("size_bytes"), size);
    } else {
        row.insert(QStringLiteral("size_unknown"), true);
    }
}

// A count as an assistant reads it: "31,200".
QString counted(qint64 number) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(number);
}

// The room a reply has for the rows of `result`'s list under `key`, its line feed and the rest
// of the answer (with `result` as it will be sent, the list empty) taken off.
qint64 roomForRows(QVariantMap result, const QString& key) {
    result.insert(key, QVariantList());
    return AgentProtocol::maximumReply - 1 -
           success(std::move(result)).encodedSize().value_or(AgentProtocol::maximumReply);
}

// How many of the rows, from the first, fit in `room` bytes as the members of a JSON array.
qsizetype rowsThatFit(const QVariantList& rows, qint64 room) {
    qint64 used = 0;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        used += AnyCodable(rows.at(index)).compactSize().value_or(room) + (index > 0 ? 1 : 0);
        if (used > room) {
            return index;
        }
    }
    return rows.size();
}

// The most results one search answers with: as many of the smallest rows as one reply holds.
// A larger "limit" is lowered to it, so that no search reads what it could never send.
qint64 searchLimitCap() {
    static const qint64 cap = [] {
        const QVariantMap smallest{
            {QStringLiteral("name"), QString()},   {QStringLiteral("drive"), QString()},
            {QStringLiteral("path"), QString()},   {QStringLiteral("is_folder"), false},
            {QStringLiteral("downloaded"), false}, {QStringLiteral("size_bytes"), qint64(0)}};
        return AgentProtocol::maximumReply / (*AnyCodable(smallest).compactSize() + 1);
    }();
    return cap;
}

}  // namespace

QCoro::Task<Response> search(Request request, AppModel& model) {
    const auto query = text(request, QStringLiteral("query"));
    if (!query || query->isEmpty()) {
        co_return failure(QStringLiteral("A query is required."));
    }
    const qint64 asked = count(request, QStringLiteral("limit"), defaultSearchLimit);
    const qint64 limit = std::min(asked, searchLimitCap());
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
    const QString coverage = model.coverageNote(shared.drives);
    QVariantMap result{{QStringLiteral("searched_drives"), qint64(shared.drives.size())},
                       {QStringLiteral("note"), coverage}};
    // The answer fits one reply: as many results as fit, and how many were found. A search
    // whose limit was lowered and that found as many may have more.
    const qint64 found = rows.size();
    const bool more = limit < asked && found >= limit;
    if (more || rowsThatFit(rows, roomForRows(result, QStringLiteral("results"))) < found) {
        const auto note = [&](qint64 shown) {
            return QStringLiteral("Showing %1 of %2%3 results; narrow the query to find others. ")
                       .arg(counted(shown), more ? QStringLiteral("more than ") : QString(),
                            counted(found)) +
                   coverage;
        };
        result.insert(QStringLiteral("total_results"), found);
        result.insert(QStringLiteral("note"), note(found));
        rows.resize(rowsThatFit(rows, roomForRows(result, QStringLiteral("results"))));
        result.insert(QStringLiteral("note"), note(rows.size()));
    }
    result.insert(QStringLiteral("results"), rows);
    co_return success(std::move(result));
}

QCoro::Task<Response> list(Request request, AppModel& model) {
    const QString tool = QStringLiteral("list_directory");
    const auto drive = resolve(request, model);
    if (!drive) {
        co_return refuse(request, model, tool);
    }
    const QString path = text(request, QStringLiteral("path")).value_or(QString());
    if (const auto refused = AgentPath::refusal(path)) {
        co_return failure(*refused);
    }
    if (auto refused = co_await confine(path, *drive, tool, model)) {
        co_return *refused;
    }
    QList<QVariantMap> entries;
    try {
        entries = co_await model.agentList(*drive, path);
    } catch (const std::exception& error) {
        co_return failure(failureText(error, folderRefusedText()));
    }
    audit(model, tool, drive->displayName,
          QStringLiteral("%1 — %2 item(s)")
              .arg(path.isEmpty() ? QStringLiteral("top level") : path)
              .arg(entries.size()),
          true);
    QVariantList rows;
    rows.reserve(entries.size());
    for (QVariantMap& entry : entries) {
        rows.append(std::move(entry));
    }
    entries.clear();
    // The answer fits one reply: as many entries as fit, how many there are and how to find
    // the others. (The count shown has no more digits than the total, which the room is
    // reckoned with.)
    const qint64 total = rows.size();
    if (rowsThatFit(rows, roomForRows({}, QStringLiteral("entries"))) < total) {
        const auto note = [total](qint64 shown) {
            return QStringLiteral("Showing %1 of %2 entries; search the drive to find others.")
                .arg(counted(shown), counted(total));
        };
        QVariantMap result{{QStringLiteral("total_entries"), total},
                           {QStringLiteral("note"), note(total)}};
        rows.resize(rowsThatFit(rows, roomForRows(result, QStringLiteral("entries"))));
        result.insert(QStringLiteral("note"), note(rows.size()));
        result.insert(QStringLiteral("entries"), rows);
        co_return success(std::move(result));
    }
    co_return success({{QStringLiteral("entries"), rows}});
}

QCoro::Task<Response> info(Request request, AppModel& model) {
    const QString tool = QStringLiteral("get_file_info");
    const auto drive = resolve(request, model);
    if (!drive) {
        co_return refuse(request, model, tool);
    }
    const auto path = text(request, QStringLiteral("path"));
    if (const auto refused = path ? AgentPath::refusal(*path) : std::nullopt) {
        co_return failure(*refused);
    }
    const auto item = path ? model.agentItem(*drive, *path) : std::nullopt;
    if (!item) {
        co_return failure(AgentPath::noSuchFileText());
    }
    audit(model, tool, drive->displayName, *path, true);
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
    if (const auto refused = AgentPath::refusal(*path)) {
        co_return failure(*refused);
    }
    const qint64 maximum = count(request, QStringLiteral("max_bytes"), defaultReadLimit);
    const auto failed = [&](const QString& sentence) {
        audit(model, tool, drive->displayName, *path + QStringLiteral(" — ") + sentence, false);
        return failure(sentence);
    };

    // What is there: the catalog's row, else what the drive holds. The top and folders are no
    // files (the service would answer them with a page of its own).
    if (path->isEmpty()) {
        co_return failed(AgentPath::noSuchFileText());
    }
    qint64 size = -1;
    bool charged = true;  // a file not yet on this computer moves over the network
    // The path is confined before the service is asked about it (the catalog holds only what
    // the drive's own listings gave).
    const auto item = model.agentItem(*drive, *path);
    if (item) {
        if (item->isDirectory) {
            co_return failed(AgentPath::noSuchFileText());
        }
        size = item->size;
        charged = !item->materialized;
    } else {
        if (auto refused = co_await confine(*path, *drive, tool, model)) {
            co_return *refused;
        }
        try {
            const auto entry = co_await model.agentStat(*drive, *path);
            if (!entry || entry->isDirectory) {
                co_return failed(AgentPath::noSuchFileText());
            }
            size = entry->size;
        } catch (const std::exception& error) {
            co_return failed(reason(error));
        }
    }

    // A file known to be beyond a limit is refused before anything is fetched or charged: first
    // one that no read can return, whatever it asks for, then the read's own, then the budget.
    const qint64 room = replyRoom(*path, drive->displayName);
    if (size > room || size > maximum) {
        co_return failed(size > room ? beyondReplyText(size, room) : tooLargeText(size, maximum));
    }
    const qint64 reserved = charged ? std::max<qint64>(size, 0) : 0;
    if (auto refused = checkBudget(reserved, tool, drive->displayName, model)) {
        co_return *refused;
    }
    const qint64 budget = charged ? reserved + model.agentBudget().remaining() : room;

    // The fetch stops at the nearest limit: the catalog's size may be stale, and a file the
    // drive does not size is not trusted to be small. What came is charged, whatever follows.
    const qint64 limit = std::min({maximum, room, budget});
    if (item) {
        if (auto refused = co_await confine(*path, *drive, tool, model)) {
            model.settleAgentBudget(reserved, 0);
            co_return *refused;
        }
    }
    QByteArray content;
    std::optional<QString> failure;
    bool cutShort = false;  // the reply began and then stopped
    try {
        content = co_await model.agentRead(*drive, *path, limit);
    } catch (const TransportError& error) {
        failure = reason(error);
        cutShort = error.code() == QNetworkReply::RemoteHostClosedError;
    } catch (const std::exception& error) {
        failure = failureText(error, fileRefusedText());
    }
    if (failure) {
        model.settleAgentBudget(reserved, 0);
        // The service ends a reply part way when the file changes under it, or when it goes
        // away itself: asking it again tells which.
        if (cutShort) {
            try {
                co_await model.agentStat(*drive, *path);
                failure = cutShortText();
            } catch (const std::exception& error) {
                failure = reason(error);
            }
        }
        co_return failed(*failure);
    }
    model.settleAgentBudget(reserved, charged ? content.size() : 0);
    if (content.size() > limit) {
        content.clear();
        if (limit == maximum || limit == room) {
            // The file has grown past what the catalog or the drive said: name its size now.
            qint64 now = limit + 1;
            try {
                if (const auto entry = co_await model.agentStat(*drive, *path)) {
                    now = std::max(now, entry->size);
                }
            } catch (const std::exception&) {
            }
            co_return failed(limit == maximum ? tooLargeText(now, maximum)
                                              : beyondReplyText(now, room));
        }
        co_return failed(AgentBudget::refusal(ByteCount::format(model.agentBudget().remaining())));
    }
    if (!content.isValidUtf8()) {
        const QString refusal = co_await model.notTextRefusal(*drive, *path);
        co_return failed(refusal);
    }

    Response reply = success({{QStringLiteral("content"), content},
                              {QStringLiteral("path"), *path},
                              {QStringLiteral("drive"), drive->displayName}});
    content.clear();
    // Escaping (quotes, backslashes, control characters) can make the text longer than the
    // file: the whole reply must still fit.
    const qint64 written = reply.encodedSize().value_or(AgentProtocol::maximumReply);
    if (written + 1 > AgentProtocol::maximumReply) {
        co_return failed(
            beyondReplyText(written - (AgentProtocol::maximumReply - 1 - room), room, true));
    }
    audit(model, tool, drive->displayName, *path, true);
    co_return reply;
}

}  // namespace zephrilon::AgentTools
