/*
 * Gives the app group container's path, or no value when Paths reports an empty one.
 */
#include "Shared/AppGroup.h"

#include "Platform/Paths.h"

namespace zephrilon::AppGroup {

std::optional<QString> containerURL() {
    QString path = Paths::appGroupContainer();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace zephrilon::AppGroup
