#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The app's own files found unreadable: each is kept aside under a name of its own
// ("<name>.damaged-<UTC stamp>", AtomicFile) rather than reset, logged, and told to whoever
// shows it to the user.
namespace zephrilon::DamagedFiles {

struct Kept {
    QString original;  // the file's path
    QString copy;      // where its bytes (or whatever stood in its place) are kept
    bool operator==(const Kept&) const = default;
};

// Moves what is at `path` (a file that does not read, or a folder or anything else standing in
// a file's place) aside, so that a sound file can be written there. None when it could not be
// moved.
std::optional<QString> setAside(const QString& path);
// Keeps a copy of the file at `path`, which stays where it is until a sound file is written
// over it (AtomicFile::keepCopy). None when no copy could be made: the file must then not be
// written over.
std::optional<QString> keepCopy(const QString& path);

// Calls `observer` on the owner's thread, from its event loop, for each file kept aside from now
// on, and at once for those kept before in this process whose path lies in the current home, until
// stopObserving(owner).
void observe(QObject* owner, std::function<void(const Kept&)> observer);
void stopObserving(QObject* owner);

}  // namespace zephrilon::DamagedFiles
