/*
 * Decodes one rc listing object into an RcloneEntry, reading each optional key only when its JSON
 * type fits so that a missing or mistyped key leaves the field's default, then drops a folder's
 * placeholder date.
 */
#include "Shared/Rclone/RcloneEntry.h"

#include "Platform/Core/JsonRead.h"
#include "Shared/Rclone/InternetDateTime.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

RcloneEntry RcloneEntry::fromJson(const QJsonObject& object) {
    RcloneEntry entry;
    entry.path = JsonRead::string(object, QStringLiteral("Path"));
    entry.name = JsonRead::string(object, QStringLiteral("Name"));
    entry.size = JsonRead::integerValue(object.value(QStringLiteral("Size"))).value_or(0);
    const QJsonValue mimeType = object.value(QStringLiteral("MimeType"));
    if (mimeType.isString()) {
        entry.mimeType = mimeType.toString();
    }
    const QJsonValue isDirectory = object.value(QStringLiteral("IsDir"));
    // Only a JSON true marks a folder; a string "true" or a missing key leaves it a file.
    entry.isDirectory = isDirectory.isBool() && isDirectory.toBool();
    const QJsonValue modTime = object.value(QStringLiteral("ModTime"));
    if (modTime.isString()) {
        entry.modTime = InternetDateTime::parse(modTime.toString());
    }
    const QJsonValue id = object.value(QStringLiteral("ID"));
    // An empty ID string is treated the same as no ID.
    if (id.isString() && !id.toString().isEmpty()) {
        entry.id = id.toString();
    }
    // One type is asked for; should there be more, the first by name stands.
    const QJsonObject hashes = object.value(QStringLiteral("Hashes")).toObject();
    for (auto it = hashes.constBegin(); it != hashes.constEnd(); ++it) {
        if (it.value().isString() && !it.value().toString().isEmpty()) {
            entry.hash = it.key() + u':' + it.value().toString();
            break;
        }
    }
    // This must run after ModTime is parsed, because it compares the parsed value; a file with the
    // same time keeps it.
    if (entry.isDirectory && entry.modTime == RcloneClient::placeholderTime()) {
        entry.modTime.reset();
    }
    return entry;
}

}  // namespace zephrilon
