#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace zephrilon::CatalogFile {

// The catalog's file itself, as every process that uses it must treat it: SQLite keeps a shared
// lock on it for each process with a connection open, and closing any other descriptor of the
// file drops all of that process's locks on it (the last process to close a connection would
// then believe itself the only user and remove the log and its index from under the others).
// So nothing here opens the file but SQLite, through its own file layer. A catalog found
// damaged is moved aside and a new one made in its place; every process then follows the new
// file (see its device and inode change).

// Which file a path names: what tells a catalog from the one made in its place.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const Identity&) const = default;
};
// The file at `path` now; none when nothing is there.
std::optional<Identity> identityOf(const QString& path);

// What a look at a catalog file found.
struct Inspection {
    enum class Verdict {
        sound,    // reads whole; also a file not there or empty (a catalog not written yet)
        damaged,  // no database, or one SQLite finds damaged
        unknown,  // could not be read through (access, a lock held too long): left as it is
    };
    Verdict verdict = Verdict::sound;
    QString reason;                // SQLite's words, for the two others
    std::optional<Identity> file;  // the file looked at
};
// Looks at the catalog at `path` without changing it: its first bytes (a file that does not
// begin as every database does is never opened, or SQLite would apply the log beside it to it),
// then, when `whole`, `PRAGMA quick_check` on a read-only connection, which reads the whole
// file once (about a second per million rows: never on the main thread). Safe while this
// process has connections to the file.
Inspection inspect(const QString& path, bool whole = true);

// What setting a file aside did.
struct SetAside {
    std::optional<QString> aside;  // where the file went
    QString failure;               // why it stayed; empty also when it was no longer there to move
};
// Moves the damaged catalog `file` at `path` aside as "<path>.damaged-<UTC stamp>" (mode 0600;
// its log beside it as "…-wal", its index removed), so that the next open makes a new catalog,
// while holding the container folder's lock (one process at a time, waiting a second at most)
// and only while `path` still names `file`: another process may have moved it first and made
// the new catalog there. The catalog only holds what the drives hold, so nothing is lost that
// listing them again does not bring back.
SetAside setAside(const QString& path, const Identity& file);

// A damaged catalog that a connection of this process met at run time.
struct Damage {
    QString path;
    QString error;  // SQLite's words
    Identity file;
    SetAside outcome;
};
// From now on `heard` hears, on `receiver`'s thread and after the failing call has returned,
// of each damaged catalog a connection of this process meets (which the catalog has then
// already tried to set aside, and logged), until stopObservingDamage(receiver).
void observeDamage(QObject* receiver, std::function<void(const Damage&)> heard);
void stopObservingDamage(QObject* receiver);

}  // namespace zephrilon::CatalogFile
