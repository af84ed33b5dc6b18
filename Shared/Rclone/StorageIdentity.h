#pragma once

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QString>
#include <optional>

#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

// Where a file's bytes are kept, as the rclone service's configuration tells it: the backend
// that holds them, the options that pick its server, account and container, and the file's path
// there. Two drives that lead to one identity for a path reach one file, however differently
// their remotes are named.
struct StorageIdentity {
    QString backend;                 // "local", "sftp", "webdav"...; or "crypt" over another
    QMap<QString, QString> options;  // the identifying options, normalised
    QString path;                    // on the local disk absolute, with links resolved

    bool operator==(const StorageIdentity&) const = default;

    // One line: the backend, the options and the path.
    QString text() const;

    // The identity of `path` inside `remote` ("name:", "name:folder" or a local folder),
    // following aliases (and the wrappers that keep names, hasher, chunker and cache) to the
    // storage beneath; a crypt or compress remote stands for the path inside it over the
    // identity of what it wraps. None when the chain cannot be followed (a remote missing from
    // the configuration, a connection string, a union) or when the backend's options do not
    // tell one account from another (those backends give IDs). The service's failures pass on.
    static QCoro::Task<std::optional<StorageIdentity>> of(RcloneClient client, QString remote,
                                                          QString path);
};

// A folder on the service's own disk that holds some of a remote's files, where its storage is
// local: a local remote or a plain folder, reached through aliases, the wrappers that keep names
// (hasher, chunker, cache, compress), crypt, and the remotes that join others (union, combine).
// The service runs as this user on this computer, so the folder is this process's to look at.
struct LocalFolder {
    QString folder;     // the root of the remote, or of one it joins, absolute
    QStringList paths;  // where the path asked for may lie inside `folder`, "/"-separated, one
                        // part for each of its own last ones: crypt stores a file's name and a
                        // folder's differently, and both are given

    // The folders where `path` (from the remote's root) may lie, with its places in each: one
    // for a remote over one local folder, one for each folder a union joins, the one a combine's
    // first segment names. Empty when the remote's storage is not on this computer; none when it
    // cannot be told for certain (a remote missing from the configuration, a connection string,
    // a wrapper this does not follow, a list of upstreams it cannot read). The service's
    // failures pass on.
    static QCoro::Task<std::optional<QList<LocalFolder>>> of(RcloneClient client, QString remote,
                                                             QString path);

    // Whether this user may read the item at `path` in `remote` where its storage is a local
    // folder: a file's content, or a folder's names (`isFolder`). The system's refusal
    // (EACCES, or EPERM) with the place refused; none when it may be read, when nothing is
    // there, and when the storage lies elsewhere or cannot be told. The service's failures pass
    // on.
    struct Refusal {
        int error = 0;
        QString place;  // absolute
    };
    static QCoro::Task<std::optional<Refusal>> refusal(RcloneClient client, QString remote,
                                                       QString path, bool isFolder);
};

}  // namespace zephrilon
