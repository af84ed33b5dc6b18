/*
 * Stores the ledger of transfers between drives as JSON in the container's transfers file. record
 * and remove each load the whole file, change one entry found by its id, and write it all back, so
 * the file is the state shared between calls. The optional job and service process id are written
 * only when set and read back as none when absent, so an unset value stays unset after a round
 * trip.
 */
#include "App/Model/TransferLedger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "App/Agent/AgentFiles.h"
#include "Platform/Core/JsonRead.h"

namespace zephrilon {

namespace {

const QString jobKey = QStringLiteral("job");
const QString servicePidKey = QStringLiteral("servicePid");

// A key that is absent means none; a present key is read as an integer, like the required fields.
std::optional<qint64> optionalInteger(const QJsonObject& object, const QString& key) {
    if (!object.contains(key)) {
        return std::nullopt;
    }
    return JsonRead::integer(object, key);
}

void persist(const TransferLedger& ledger) {
    // The write's result is dropped, so record and remove report no failure.
    AgentFiles::write(QLatin1String(TransferLedger::fileName), ledger.encode());
}

}  // namespace

QByteArray TransferLedger::encode() const {
    QJsonArray array;
    for (const Entry& entry : entries) {
        QJsonObject object{{QStringLiteral("id"), entry.id},
                           {QStringLiteral("domain"), entry.domain},
                           {QStringLiteral("temporaryPath"), entry.temporaryPath}};
        // Leaving the key out, rather than writing a value, is what optionalInteger reads back as
        // none.
        if (entry.job) {
            object.insert(jobKey, *entry.job);
        }
        if (entry.servicePid) {
            object.insert(servicePidKey, *entry.servicePid);
        }
        array.append(object);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), array}})
        .toJson(QJsonDocument::Compact);
}

TransferLedger TransferLedger::decode(const QByteArray& bytes) {
    TransferLedger ledger;
    AgentFiles::readEntries(bytes, QLatin1String(fileName), [&ledger](const QJsonValue& value) {
        if (!value.isObject()) {
            throw DecodingError(QStringLiteral("a transfer entry is not an object"));
        }
        const QJsonObject object = value.toObject();
        ledger.entries.append({JsonRead::string(object, QStringLiteral("id")),
                               JsonRead::string(object, QStringLiteral("domain")),
                               JsonRead::string(object, QStringLiteral("temporaryPath")),
                               optionalInteger(object, jobKey),
                               optionalInteger(object, servicePidKey)});
    });
    return ledger;
}

TransferLedger TransferLedger::load() {
    return AgentFiles::loadOrSetAside(QLatin1String(fileName), decode).value_or(TransferLedger());
}

void TransferLedger::record(const Entry& entry) {
    TransferLedger ledger = load();
    // Entries are matched by id and replaced where they stand: recording y' into [x, y] gives [x,
    // y'], and a new id goes last.
    const auto found = std::find_if(ledger.entries.begin(), ledger.entries.end(),
                                    [&](const Entry& each) { return each.id == entry.id; });
    if (found != ledger.entries.end()) {
        *found = entry;
    } else {
        ledger.entries.append(entry);
    }
    persist(ledger);
}

void TransferLedger::remove(const QString& id) {
    TransferLedger ledger = load();
    // The file is rewritten only when an entry with that id was there.
    if (ledger.entries.removeIf([&](const Entry& each) { return each.id == id; }) > 0) {
        persist(ledger);
    }
}

}  // namespace zephrilon
