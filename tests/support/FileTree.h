#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace zephrilon::fixtures {

// The shape of a generated tree of folders and files.
struct FileTreeShape {
    qint64 folders = 0;  // below the root
    qint64 files = 0;    // in the root and the folders
    int depth = 1;       // levels of folders below the root, at most
    qint64 maxFileSize = 4096;
};

// Fills the existing folder `root` with a tree drawn from `seed`: each folder goes below a
// random earlier folder (or the root) that is less than `depth` levels deep, each file into a
// random folder or the root, with a random size up to `maxFileSize` (sparse, so large trees
// are cheap to make) and a random modification time with nanoseconds. Names mix words,
// spaces, digits and accented letters. The same seed and shape always give the same tree.
// Returns false when a folder or file cannot be made.
bool makeFileTree(const QString& root, std::uint64_t seed, const FileTreeShape& shape);

}  // namespace zephrilon::fixtures
