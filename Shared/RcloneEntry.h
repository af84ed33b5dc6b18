#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace zephrilon {

// One item of an rc folder listing ("operations/list"), decoded from its JSON object.
struct RcloneEntry {
    QString path;  // relative to the drive's root, as rclone reports it
    QString name;
    qint64 size = 0;  // -1 stays -1: the backend reports no size
    std::optional<QString> mimeType;
    std::optional<QDateTime> modTime;  // UTC
    bool isDirectory = false;

    bool operator==(const RcloneEntry&) const = default;
};

}  // namespace zephrilon
