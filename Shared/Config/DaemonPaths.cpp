/*
 * Builds each support-file path by joining a fixed file name onto the platform support folder,
 * recomputed on every call, and renames support files from legacy names to current ones. Nothing
 * here creates the folder.
 */
#include "Shared/Config/DaemonPaths.h"

#include <QFile>
#include <QFileInfo>

#include "Platform/Core/Paths.h"

namespace zephrilon::DaemonPaths {

QString supportFolder() {
    return Paths::supportFolder();
}

QString environmentURL() {
    return Paths::join(supportFolder(), QStringLiteral("service.env"));
}

QString passwordFileURL() {
    return Paths::join(supportFolder(), QStringLiteral("service.htpasswd"));
}

QString rcloneConfigURL() {
    return Paths::join(supportFolder(), QStringLiteral("drives.conf"));
}

void migrateLegacyNames() {
    static const char* const table[][2] = {
        {"rclone.conf", "drives.conf"},
        {"daemon.env", "service.env"},
        {"rclone.log", "service.log"},
    };
    const QString folder = supportFolder();
    // With no folder, the joined paths below would begin with "/", so no rename is attempted.
    if (folder.isEmpty()) {
        return;
    }
    for (const auto& row : table) {
        const QString legacy = folder + '/' + QLatin1String(row[0]);
        const QString current = folder + '/' + QLatin1String(row[1]);
        // exists() follows links; a dangling link still counts as a file that is there.
        const bool legacyThere = QFileInfo(legacy).exists() || QFileInfo(legacy).isSymLink();
        const bool currentThere = QFileInfo(current).exists() || QFileInfo(current).isSymLink();
        // Example: with only rclone.conf present, it becomes drives.conf; when drives.conf already
        // exists, rclone.conf is left in place, so a current file is never overwritten.
        if (legacyThere && !currentThere) {
            QFile::rename(legacy, current);
        }
    }
}

}  // namespace zephrilon::DaemonPaths
