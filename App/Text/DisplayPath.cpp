#include "App/Text/DisplayPath.h"

namespace zephrilon::DisplayPath {

QString display(const QString& path, const QString& home) {
    static const QString groupContainers = QStringLiteral("/Group Containers/");
    QString result = path;
    const qsizetype marker = result.indexOf(groupContainers);
    if (marker >= 0) {
        const qsizetype start = marker + groupContainers.size();
        const qsizetype end = result.indexOf('/', start);
        if (end >= 0) {
            result.replace(start, end - start, QChar(0x2026));
        }
    }
    if (!home.isEmpty() && result.startsWith(home)) {
        result.replace(0, home.size(), QStringLiteral("~"));
    }
    return result;
}

}  // namespace zephrilon::DisplayPath
