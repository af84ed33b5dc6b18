#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace zephrilon::testing {

struct CommandResult {
    int exitCode = -1;
    QByteArray output;  // standard output
    QByteArray errors;  // standard error
};

// Runs a program to its end (at most two minutes).
CommandResult runCommand(const QString& program, const QStringList& arguments);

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

// Gives the file `path` a modification time `seconds` from now: a new content version even
// when its size stays.
void moveModificationTime(const QString& path, int seconds);

// The names in the folder `path`, hidden ones included, sorted; empty when it cannot be listed.
QStringList namesIn(const QString& path);

// Sends one control request to the domain's host and returns its reply; an empty object when
// no host answered.
QJsonObject askHost(const QString& identifier, const QJsonObject& request);

// True when this process may run programs as another user (it is root and has setpriv).
bool canSwitchUser();
// `program` with `arguments`, run as the user nobody.
CommandResult runAsNobody(const QString& program, const QStringList& arguments);

}  // namespace zephrilon::testing
