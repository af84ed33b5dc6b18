#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace zephrilon {

// One item of an rc folder listing ("operations/list"), decoded from its JSON object.
struct RcloneEntry {
    QString path;  // relative to the drive's root, as rclone reports it
    QString name;
    qint64 size = 0;  // -1 stays -1: the backend reports no size
    std::optional<QString> mimeType;
    std::optional<QDateTime> modTime;  // UTC, whole milliseconds
    bool isDirectory = false;
    std::optional<QString> id;  // "ID": the backend's own identifier of the item, where it has one
    // The content's hash from "Hashes", as "<type>:<value>" ("md5:9e10…"); empty when the reply
    // gives none (see RcloneClient::withContentHashes()).
    QString hash;

    bool operator==(const RcloneEntry&) const = default;

    // "Path" and "Name" must be strings (else DecodingError, which fails the whole listing);
    // every other key that is missing or of the wrong type takes its default. A folder dated
    // with RcloneClient::placeholderTime() has no date; a file keeps it.
    static RcloneEntry fromJson(const QJsonObject& object);
};

}  // namespace zephrilon
