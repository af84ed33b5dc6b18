/*
 * Keeps the list of confirmed drive removals in the container's removals file as JSON and edits it
 * one entry at a time. Neither record nor remove holds a list between calls: each loads the whole
 * file, changes it and writes it all back, so the file is the only state they share. Entries are
 * keyed by the drive's domain identifier.
 */
#include "App/Model/DriveRemovals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "App/Agent/AgentFiles.h"
#include "Platform/Core/JsonRead.h"

namespace zephrilon {

namespace {

const QString domainKey = QStringLiteral("domainIdentifier");
const QString nameKey = QStringLiteral("displayName");
const QString remoteKey = QStringLiteral("remote");
const QString backendKey = QStringLiteral("backend");
const QString keepKey = QStringLiteral("keepUnsent");

// record passes on whether the write succeeded; remove ignores it.
bool persist(const QList<DriveRemovals::Entry>& entries) {
    return AgentFiles::write(QLatin1String(DriveRemovals::fileName),
                             DriveRemovals::encode(entries));
}

}  // namespace

QByteArray DriveRemovals::encode(const QList<Entry>& entries) {
    QJsonArray array;
    for (const Entry& entry : entries) {
        array.append(QJsonObject{{domainKey, entry.drive.domainIdentifier},
                                 {nameKey, entry.drive.displayName},
                                 {remoteKey, entry.drive.remote},
                                 {backendKey, entry.drive.backend},
                                 {keepKey, entry.keepUnsent}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), array}})
        .toJson(QJsonDocument::Compact);
}

QList<DriveRemovals::Entry> DriveRemovals::decode(const QByteArray& bytes) {
    QList<Entry> entries;
    // readEntries hands this lambda each value of the "entries" array; a DecodingError thrown here
    // leaves only that one entry out.
    AgentFiles::readEntries(bytes, QLatin1String(fileName), [&entries](const QJsonValue& value) {
        if (!value.isObject()) {
            throw DecodingError(QStringLiteral("a removal entry is not an object"));
        }
        const QJsonObject object = value.toObject();
        // keepUnsent must be a real bool, because toBool on a missing key reads false and would
        // turn a drive whose changes are to be kept into one whose changes are dropped.
        if (!object.value(keepKey).isBool()) {
            throw DecodingError(QStringLiteral("a removal entry has no keepUnsent"));
        }
        entries.append({{JsonRead::string(object, domainKey), JsonRead::string(object, nameKey),
                         JsonRead::string(object, remoteKey), JsonRead::string(object, backendKey)},
                        object.value(keepKey).toBool()});
    });
    return entries;
}

QList<DriveRemovals::Entry> DriveRemovals::load() {
    return AgentFiles::loadOrSetAside(QLatin1String(fileName), decode).value_or(QList<Entry>());
}

bool DriveRemovals::record(const Entry& entry) {
    QList<Entry> entries = load();
    // At most one entry per drive, and the newest goes last: recording A' into [A, B] gives [B,
    // A'].
    entries.removeIf([&](const Entry& each) {
        return each.drive.domainIdentifier == entry.drive.domainIdentifier;
    });
    entries.append(entry);
    return persist(entries);
}

void DriveRemovals::remove(const QString& domainIdentifier) {
    QList<Entry> entries = load();
    // Nothing is written when no entry matched, so removing an unknown domain neither creates nor
    // rewrites the file.
    if (entries.removeIf([&](const Entry& each) {
            return each.drive.domainIdentifier == domainIdentifier;
        }) > 0) {
        persist(entries);
    }
}

}  // namespace zephrilon
