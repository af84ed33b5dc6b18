#include "App/Agent/AgentPath.h"

#include <algorithm>

#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon::AgentPath {

namespace {

bool disguises(QChar character) {
    const char16_t code = character.unicode();
    return code <= 0x1F || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

QString invalidText() {
    return QStringLiteral(
        "That path is not valid on a drive: write it like Folder/file.txt, with no leading slash "
        "and no . or .. parts.");
}

QString disguisingText() {
    return QStringLiteral(
        "That path has a control or text-direction character in it, which could disguise what "
        "the file is. Leave it out.");
}

std::optional<QString> refusal(const QString& path) {
    if (std::any_of(path.cbegin(), path.cend(), disguises)) {
        return disguisingText();
    }
    if (!RcloneClient::isSafeRemotePath(path)) {
        return invalidText();
    }
    return std::nullopt;
}

}  // namespace zephrilon::AgentPath
