#pragma once

#include <QString>

namespace zephrilon::TrashPaths {

// Every drive keeps what the user trashes in this folder at its root, each item under the
// whole path it had before.
inline const QString folder = QStringLiteral(".zephrilon-trash");

// True for the trash folder itself and everything beneath it (exact, case-sensitive).
bool contains(const QString& path);

}  // namespace zephrilon::TrashPaths
