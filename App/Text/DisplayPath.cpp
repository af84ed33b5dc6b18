/*
 * Rewrites a path for display in two steps. First the app group's folder name after
 * "/.local/share/" becomes "…". Then a leading home folder becomes "~".
 */
#include "App/Text/DisplayPath.h"

#include "Platform/Core/Paths.h"

namespace zephrilon::DisplayPath {

QString display(const QString& path, const QString& home) {
    static const QString container =
        QStringLiteral("/.local/share/") + QLatin1String(Paths::appGroupName) + '/';
    QString result = path;
    const qsizetype marker = result.indexOf(container);
    if (marker >= 0) {
        // The start is the marker's position plus the offset of the group name inside the
        // container string. Only the name itself is replaced, and the slashes around it stay.
        const qsizetype start = marker + container.indexOf(QLatin1String(Paths::appGroupName));
        result.replace(start, qsizetype(qstrlen(Paths::appGroupName)), QChar(0x2026));
    }
    // The home folder counts only as whole segments: "/home/anne" is not inside "/home/ann".
    const bool inHome =
        !home.isEmpty() && result.startsWith(home) &&
        (result.size() == home.size() || home.endsWith('/') || result.at(home.size()) == '/');
    // With home "/home/anne", "/home/anne/x" becomes "~/x", and "/home/anne" alone becomes "~".
    if (inHome) {
        result.replace(0, home.size(), QStringLiteral("~"));
    }
    return result;
}

}  // namespace zephrilon::DisplayPath
