/*
 * Turns the platform's app-group container path into an optional, absent when that path is empty.
 */
#include "Shared/Config/AppGroup.h"

#include "Platform/Core/Paths.h"

namespace zephrilon::AppGroup {

std::optional<QString> containerURL() {
    QString path = Paths::appGroupContainer();
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace zephrilon::AppGroup
