#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "Platform/FileProvider/FileProviderDomain.h"

namespace zephrilon::FileProviderRegistry {

// Where the File Provider layer keeps what it knows of the registered domains:
//   ~/.local/share/zephrilon-fileprovider/            (0700)
//     domains.json                                     the registry (0600)
//     <percent-encoded identifier>/                    one folder per domain (0700)
//       tmp/ cache/ staging/                           the host's working folders (0700)
//       mount-point                                    where its host last mounted it
//     sockets/<hash>.sock                              the hosts' control sockets (folder 0700)
//     hosts/                                           the hosts' supervisor definitions (0700)
//     host-names.key                                   the secret of the hosts' names (0600)
// Every path is empty when there is no usable home.

struct Entry {
    FileProviderDomain domain;
    QString mountPoint;  // the folder the domain shows as, chosen once when it is added

    bool operator==(const Entry& other) const {
        return domain.identifier == other.domain.identifier &&
               domain.displayName == other.domain.displayName && mountPoint == other.mountPoint;
    }
};

QString folder();
QString registryPath();

// Holds an exclusive lock on the registry for its lifetime, so that read-change-write
// sequences of several processes do not interleave.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int descriptor_ = -1;
};

// The registered domains in registration order; empty when the file is missing or damaged.
QList<Entry> read();
// Replaces the registry. Throws AtomicFileError.
void write(const QList<Entry>& entries);
std::optional<Entry> find(const QString& identifier);

// The domain's own folder and its working folders (none is created here).
QString domainFolder(const QString& identifier);
QString temporaryDirectory(const QString& identifier);
QString cacheDirectory(const QString& identifier);
QString stagingDirectory(const QString& identifier);
// The record of the folder the domain's host last mounted it at, in the domain's folder.
QString mountRecordPath(const QString& identifier);
// The name the domain's host goes by on command lines and in its supervisor's files, which every
// user of the computer may read: a keyed hash of the identifier (HMAC-SHA-256 under a secret of
// this user's, "host-names.key" in the registry folder, made on first use), so it tells nothing
// of the drive, not even to one who guesses its name. Empty when the secret cannot be had.
QString hostName(const QString& identifier);
// The registered domain whose host goes by `name`.
std::optional<QString> identifierOfHost(const QString& name);
// The folder of the hosts' supervisor definitions (none is created here).
QString hostsFolder();

// The host's control socket: a short hashed name, so the path stays within the 108 bytes a
// socket address holds.
QString controlSocketPath(const QString& identifier);

// ~/CloudStorage/Zephrilon-<display name>, "/" written as "-"; when another registered domain
// (other than `identifier`) already uses that folder, " 2", " 3"... is added. A long name is
// cut between two characters so that the folder's name keeps to 255 bytes.
QString mountPointFor(const QString& identifier, const QString& displayName,
                      const QList<Entry>& registered);

}  // namespace zephrilon::FileProviderRegistry
