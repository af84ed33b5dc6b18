#pragma once

#include <QString>

namespace zephrilon::DisplayPath {

// Shortens a path for people: the shared container's folder name after "/Group Containers/"
// becomes "…", and a leading home directory becomes "~".
QString display(const QString& path, const QString& home);

}  // namespace zephrilon::DisplayPath
