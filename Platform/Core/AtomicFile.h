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

// Replaces the file at `path` atomically: the bytes go into a temporary file beside it that
// has mode 0600 before any byte is written, which is then renamed over the target. Readers see
// the old or the new content whole, and no other user can read it at any moment. The folder
// must exist. Throws AtomicFileError with the system's reason.
void writePrivate(const QString& path, const QByteArray& data);
// The same without waiting for the disk: the bytes go into "<path>.new" (mode 0600), which is
// renamed over the target. Readers see the old or the new content whole, but after a crash of
// the system the file may hold either, or nothing, so it suits records whose loss only costs
// work done again (a cache's). Throws AtomicFileError with the system's reason.
void replacePrivate(const QString& path, const QByteArray& data);
// Creates an empty file of mode 0600 at `path` when nothing is there, so a database opened on
// it afterwards is private from its first byte. Best effort: a failure shows when it is opened.
void createPrivate(const QString& path);
// Moves a file that does not read aside as "<path>.damaged-<UTC stamp>" ("-2", "-3"... added
// when that name is taken), mode 0600, so that a new one can take its place while it is kept
// for a look. Returns the new name; none when it could not be moved.
std::optional<QString> setAside(const QString& path);

}  // namespace AtomicFile
}  // namespace zephrilon
