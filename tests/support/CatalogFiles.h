#pragma once

#include <QList>
#include <QString>

namespace zephrilon::fixtures {

// The processes that hold a POSIX lock on the file at `path`, as /proc/locks lists them (SQLite
// keeps a shared one on a database for as long as a connection is open on it).
QList<qint64> lockHolders(const QString& path);

// Whether the process has a descriptor open on the file at `path` (/proc/<pid>/fd).
bool holdsOpen(qint64 pid, const QString& path);

// What SQLite's `PRAGMA integrity_check` says of the database at `path` ("ok" for a sound one),
// read on a connection of its own; SQLite's error when it does not open.
QString integrityCheck(const QString& path);

// The catalog files set aside beside the catalog ("catalog.sqlite.damaged-…", their logs left
// out).
QStringList catalogsSetAside();

// Overwrites the first page of the table's tree in the database at `path` with zeros: the file
// opens and its schema reads, but every read of the table fails as damaged. The log is first
// copied into the file and emptied through SQLite (no connection may be reading), so that every
// connection reads the page from the file; the page is written by another process (dd), so no
// descriptor of the file is opened or closed in this one.
void zeroRootPage(const QString& path, const QString& table);

// Overwrites `count` bytes of the file at `path` with zeros from byte `offset` on, through
// another process (dd), so that no descriptor of the file is opened or closed in this one.
void zeroBytes(const QString& path, qint64 offset, qint64 count);

}  // namespace zephrilon::fixtures
