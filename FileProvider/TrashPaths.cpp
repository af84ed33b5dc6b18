/*
 * Maps drive paths into and out of the trash folder by matching it as a whole leading path
 * component.
 */
#include "FileProvider/TrashPaths.h"

namespace zephrilon::TrashPaths {

bool contains(const QString& path) {
    // The size test comes first so the index stays in range; the slash keeps ".zephrilon-trashx"
    // out.
    return path.startsWith(folder) && (path.size() == folder.size() || path[folder.size()] == u'/');
}

QString trashed(const QString& path) {
    return contains(path) ? path : folder + u'/' + path;
}

QString restored(const QString& path) {
    return contains(path) ? path.mid(folder.size() + 1) : QString();
}

}  // namespace zephrilon::TrashPaths
