#include "App/Agent/AgentPath.h"

#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon::AgentPath {

QString invalidText() {
    return QStringLiteral(
        "That path is not valid on a drive: write it like Folder/file.txt, with no leading slash "
        "and no . or .. parts.");
}

bool isValid(const QString& path) {
    return RcloneClient::isSafeRemotePath(path);
}

}  // namespace zephrilon::AgentPath
