#include "FileProvider/TrashPaths.h"

namespace zephrilon::TrashPaths {

bool contains(const QString& path) {
    return path.startsWith(folder) && (path.size() == folder.size() || path[folder.size()] == u'/');
}

}  // namespace zephrilon::TrashPaths
