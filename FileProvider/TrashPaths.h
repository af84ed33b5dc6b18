#pragma once

#include <QString>

namespace zephrilon::TrashPaths {

// Every drive keeps what the user trashes in this folder at its root, each item under the
// whole path it had before.
inline const QString folder = QStringLiteral(".zephrilon-trash");

// True for the trash folder itself and everything beneath it (exact, case-sensitive).
bool contains(const QString& path);
// Where `path` goes in the trash: ".zephrilon-trash/" in front of it ("a/b.txt" gives
// ".zephrilon-trash/a/b.txt"); a path already in the trash stays as it is.
QString trashed(const QString& path);
// The path a trashed item had before: `path` without ".zephrilon-trash/"; empty for a path
// outside the trash and for the trash folder itself.
QString restored(const QString& path);

}  // namespace zephrilon::TrashPaths
