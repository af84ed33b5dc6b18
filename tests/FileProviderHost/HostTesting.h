#pragma once

#include <gtest/gtest.h>
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/ServedFolder.h"

namespace zephrilon::testing {

struct CommandResult {
    int exitCode = -1;
    QByteArray output;  // standard output
    QByteArray errors;  // standard error
};

// Runs a program to its end (at most two minutes).
CommandResult runCommand(const QString& program, const QStringList& arguments);
// Runs a shell command line, failing the test unless it succeeds; returns its exit code.
int shell(const QString& line);
// The errno of a call that returns -1 on failure; 0 on success.
int errorOf(int result);
// Polls `condition` every 10 ms, the event loop running between, until it holds, for at most a
// minute (a machine under load); whether it held.
bool waitUntil(const std::function<bool()>& condition);

// Bytes whose every 8-byte word holds its own offset: any misplaced byte shows.
QByteArray countingBytes(qint64 offset, qint64 length);
// Every file and folder below `root`, relative and sorted; the trash folder left out.
QStringList entriesBelow(const QString& root);

// The whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Writes `bytes` to `path`, making its folders.
void writeFile(const QString& path, const QByteArray& bytes);

// The errno of stat(2) on `path`; 0 when it succeeds.
int statError(const QString& path);
// The errno of statfs(2) on `path`, which the kernel always asks the file system for (a dead
// FUSE mount gives ENOTCONN or ECONNABORTED); 0 when it succeeds.
int statfsError(const QString& path);
// The errno of reading `path` from its start; 0 when it reads.
int readError(const QString& path);
// The errno of listing the folder `path`; 0 when it lists.
int listError(const QString& path);
// The errno of saving `bytes` over the file `path` (open with O_TRUNC, write, close: the close
// answers for the upload); 0 when every step succeeds.
int saveError(const QString& path, const QByteArray& bytes);
// The same for a file made anew where none may be (open with O_CREAT too).
int createError(const QString& path, const QByteArray& bytes);

// Gives the file `path` a modification time `seconds` from now: a new content version even
// when its size stays.
void moveModificationTime(const QString& path, int seconds);

// A file's modification time since 1970 in nanoseconds, resp. milliseconds, as its file system
// gives it now (the kernel's cached attributes of a mounted file are not taken); -1 when it
// cannot be read.
qint64 nanoseconds(const QString& path);
qint64 milliseconds(const QString& path);

// The names in the folder `path`, hidden ones included, sorted; empty when it cannot be listed.
QStringList namesIn(const QString& path);

// Makes the server's folder the service's remote "far:" and returns the options of a drive over
// it.
fixtures::MountedDrive::Options servedDrive(const fixtures::RcloneService& service,
                                            const fixtures::ServedFolder& server);

// Sends one control request to the domain's host and returns its reply; an empty object when
// no host answered.
QJsonObject askHost(const QString& identifier, const QJsonObject& request);

// Points the host of `drive` at another port of the service (a relay in front of it), and waits
// until it goes through it; whether it does.
bool reachThrough(const fixtures::MountedDrive& drive, int port);

// `program` with `arguments`, run as the user nobody.
CommandResult runAsNobody(const QString& program, const QStringList& arguments);

// A drive over the service's local folder, mounted for one test by ZEPHRILON_MOUNT().
class MountTest : public ::testing::Test {
protected:
    // A path on the drive, as the service's folder holds it, and below the mount.
    QString remote(const QString& path = QString()) const;
    QString mounted(const QString& path) const;
    // The same below the mount, as the bytes the system's calls take.
    QByteArray mountedPath(const QString& path) const;

    fixtures::RcloneService service;
    fixtures::MountedDrive drive{service};
    QString mountPoint;
};

}  // namespace zephrilon::testing

#define ZEPHRILON_MOUNT()                \
    do {                                 \
        ZEPHRILON_MOUNT_OR_SKIP(drive);  \
        mountPoint = drive.mountPoint(); \
    } while (false)
