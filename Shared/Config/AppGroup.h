#pragma once

#include <QString>
#include <optional>

namespace zephrilon::AppGroup {

// The container shared by the app and every file-provider host, looked up afresh on each use.
// Absent when there is no usable home to derive it from.
std::optional<QString> containerURL();

}  // namespace zephrilon::AppGroup
