#pragma once

#include <QString>

namespace zephrilon::DisplayPath {

// Shortens a path for people: the shared container's folder name after "/.local/share/" becomes
// "…" (only when more of the path follows it), and a leading home directory (whole
// segments only) becomes "~".
QString display(const QString& path, const QString& home);

}  // namespace zephrilon::DisplayPath
