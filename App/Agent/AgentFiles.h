#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "Platform/Core/DecodingError.h"

// The agent state files in the app-group container, and the encoding their records share:
// compact JSON, dates as seconds since 2001-01-01 00:00:00 UTC with a fraction, UUIDs as
// upper-case text, absent optional values left out and every other key required.
namespace zephrilon::AgentFiles {

// The file `name` in the container; nothing when there is no container.
std::optional<QString> path(const QString& name);
// Replaces the file atomically, with mode 0600 from its creation. Without a container, or when
// the write fails, nothing happens (the answer is then false): the state lives in memory only.
bool write(const QString& name, const QByteArray& bytes);

QJsonValue dateValue(const QDateTime& date);
// Throws DecodingError, also for a number too large to be a date.
QDateTime date(const QJsonObject& parent, const QString& key);

QString uuidText(const QUuid& uuid);
// The canonical 36-character text in either case; throws DecodingError.
QUuid uuid(const QJsonObject& parent, const QString& key);

// Absent or null gives nothing; any other value must be a string. Throws DecodingError.
std::optional<QString> optionalString(const QJsonObject& parent, const QString& key);
// Sets the member only when there is a value.
void insertOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value);

// The whole file; nothing when there is no container or the file cannot be read.
std::optional<QByteArray> read(const QString& name);

// Moves the file `name`, which does not decode at all, aside as "<name>.damaged-<UTC stamp>"
// (mode 0600) and logs why, so that the next record written does not overwrite what it held.
void setAside(const QString& name, const DecodingError& error);
// Reads the file `name`'s bytes as {"entries":[…]} and hands each entry to `read`: an entry it
// throws DecodingError for is left out and logged, and the others still read. Throws
// DecodingError when the bytes are not such an object.
void readEntries(const QByteArray& bytes, const QString& name,
                 const std::function<void(const QJsonValue&)>& read);

// Reads the file and decodes it with `decode`; nothing when there is no container or the file
// cannot be read, and nothing either when it does not decode at all, in which case it is set
// aside first (setAside).
template <typename Decode>
auto loadOrSetAside(const QString& name, Decode decode)
    -> std::optional<decltype(decode(QByteArray()))> {
    const auto bytes = read(name);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return decode(*bytes);
    } catch (const DecodingError& error) {
        setAside(name, error);
        return std::nullopt;
    }
}

// Reads the file and decodes it with `Record::decode`; nothing when there is no container, the
// file cannot be read or it does not decode.
template <typename Record>
std::optional<Record> load(const QString& name) {
    const auto bytes = read(name);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return Record::decode(*bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace zephrilon::AgentFiles
