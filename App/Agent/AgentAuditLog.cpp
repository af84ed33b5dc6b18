#include "App/Agent/AgentAuditLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "App/Agent/AgentFiles.h"
#include "Platform/Core/JsonRead.h"

namespace zephrilon {

QString AgentAuditEntry::summary() const {
    QString text = tool;
    if (drive) {
        text += QStringLiteral(" on ") + *drive;
    }
    return text + QStringLiteral(" \u2014 ") + detail;
}

bool AgentAuditEntry::isChangeOrRefusal() const {
    if (!allowed || tool == QLatin1String("undo")) {
        return true;
    }
    const bool changes =
        tool == QLatin1String("write_file") || tool == QLatin1String("transfer_file");
    return changes && !detail.startsWith(QLatin1String("dry run: "));
}

AgentAuditLog AgentAuditLog::recording(const AgentAuditEntry& entry) const {
    AgentAuditLog log;
    log.entries.reserve(std::min(entries.size() + 1, 2 * capacity));
    log.entries.append(entry);
    qsizetype changes = entry.isChangeOrRefusal() ? 1 : 0;
    qsizetype reads = 1 - changes;
    for (const AgentAuditEntry& older : entries) {
        qsizetype& kept = older.isChangeOrRefusal() ? changes : reads;
        if (kept < capacity) {
            ++kept;
            log.entries.append(older);
        }
    }
    return log;
}

QByteArray AgentAuditLog::encode() const {
    QJsonArray array;
    for (const AgentAuditEntry& entry : entries) {
        QJsonObject object{
            {QStringLiteral("id"), AgentFiles::uuidText(entry.id)},
            {QStringLiteral("date"), AgentFiles::dateValue(entry.date)},
            {QStringLiteral("tool"), entry.tool},
            {QStringLiteral("detail"), entry.detail},
            {QStringLiteral("allowed"), entry.allowed},
        };
        AgentFiles::insertOptional(object, QStringLiteral("drive"), entry.drive);
        array.append(object);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), array}})
        .toJson(QJsonDocument::Compact);
}

AgentAuditLog AgentAuditLog::decode(const QByteArray& bytes) {
    AgentAuditLog log;
    for (const QJsonValue& value :
         JsonRead::array(JsonRead::object(bytes), QStringLiteral("entries"))) {
        if (!value.isObject()) {
            throw DecodingError(QStringLiteral("an audit entry is not an object"));
        }
        const QJsonObject object = value.toObject();
        log.entries.append(AgentAuditEntry{
            AgentFiles::uuid(object, QStringLiteral("id")),
            AgentFiles::date(object, QStringLiteral("date")),
            JsonRead::string(object, QStringLiteral("tool")),
            AgentFiles::optionalString(object, QStringLiteral("drive")),
            JsonRead::string(object, QStringLiteral("detail")),
            JsonRead::boolean(object, QStringLiteral("allowed")),
        });
    }
    return log;
}

std::optional<AgentAuditLog> AgentAuditLog::load() {
    return AgentFiles::load<AgentAuditLog>(QLatin1String(fileName));
}

void AgentAuditLog::persist() const {
    AgentFiles::write(QLatin1String(fileName), encode());
}

}  // namespace zephrilon
