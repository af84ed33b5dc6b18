#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <stdexcept>

namespace zephrilon {

class AtomicFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace AtomicFile {

// Replaces the file at `path` atomically and durably: every byte goes into a new file beside it
// that has mode 0600 before any byte is written, which reaches the disk, is renamed over the
// target, and the folder's new entry reaches the disk too. Readers see the old or the new
// content whole, and no other user can read it at any moment. A link at `path` stays: the file
// it names is replaced. The folder must exist. When any step fails (a full disk, a short write)
// the new file is removed, the target keeps the bytes it had, and AtomicFileError says why.
void writePrivate(const QString& path, const QByteArray& data);
// The same without waiting for the disk: the bytes go into "<path>.new" (mode 0600), which is
// renamed over the target. Readers see the old or the new content whole, but after a crash of
// the system the file may hold either, or nothing, so it suits records whose loss only costs
// work done again (a cache's). A failed step leaves the target as it was and nothing beside it,
// and throws AtomicFileError.
void replacePrivate(const QString& path, const QByteArray& data);
// Whether the file at `path` (a link followed) holds exactly `data` and no one but its owner
// may read or write it: what writePrivate would leave there, so that a writer can leave it as
// it is (and go on where the disk has no room for a new file).
bool holds(const QString& path, const QByteArray& data);
// Whether the file system of the folder `folder` has no room left for one more small file: a
// new file of one page there fails with ENOSPC or EDQUOT. While the system counts more than a
// megabyte free, that is all it takes; only below that is such a file written (not synced) and
// removed again.
bool isFull(const QString& folder);
// Creates an empty file of mode 0600 at `path` when nothing is there, so a database opened on
// it afterwards is private from its first byte. It is made under a name of its own and linked
// into place, so no descriptor of the file at `path` is ever closed here: that would drop the
// locks another thread of this process holds on a database it opened there at the same moment.
// Best effort: a failure shows when it is opened.
void createPrivate(const QString& path);
// Moves a file that does not read aside as "<path>.damaged-<UTC stamp>" ("-2", "-3"... added
// when that name is taken), mode 0600, so that a new one can take its place while it is kept
// for a look. The file is renamed, never opened, so a database this process has open there keeps
// its locks. Returns the new name; none when it could not be moved (errno then tells why).
std::optional<QString> setAside(const QString& path);
// Keeps a copy of a file that does not read under the same name as setAside gives, mode 0600,
// and leaves the file itself where it is until a sound one is written over it: a process killed
// before that finds it as it was. Never for a database: the copy opens and closes the file.
std::optional<QString> keepCopy(const QString& path);

}  // namespace AtomicFile
}  // namespace zephrilon
