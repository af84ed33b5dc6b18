#include "Shared/Rclone/StorageIdentity.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <cerrno>

namespace zephrilon {

namespace {

// Deeper chains are taken as loops.
constexpr int maximumDepth = 16;

// The options that pick a backend's server, account or container.
constexpr const char* identifyingOptions[] = {"host",   "port",     "user",    "url",    "endpoint",
                                              "region", "provider", "account", "bucket", "share"};

// Wrappers whose files keep their paths in the remote beneath.
bool keepsPaths(const QString& type) {
    return type == QLatin1String("alias") || type == QLatin1String("hasher") ||
           type == QLatin1String("chunker") || type == QLatin1String("cache");
}

// Wrappers that store a file under another name in the remote beneath.
bool renamesPaths(const QString& type) {
    return type == QLatin1String("crypt") || type == QLatin1String("compress");
}

// Backends whose paths are relative to the login folder unless they start with "/".
bool hasLoginFolder(const QString& type) {
    return type == QLatin1String("sftp") || type == QLatin1String("ftp");
}

// The port and user rclone takes when the configuration gives none.
std::optional<QString> defaultPort(const QString& type) {
    if (type == QLatin1String("sftp")) {
        return QStringLiteral("22");
    }
    if (type == QLatin1String("ftp")) {
        return QStringLiteral("21");
    }
    if (type == QLatin1String("smb")) {
        return QStringLiteral("445");
    }
    return std::nullopt;
}

bool defaultsToLocalUser(const QString& type) {
    return type == QLatin1String("sftp") || type == QLatin1String("ftp") ||
           type == QLatin1String("smb");
}

QString joined(const QString& folder, const QString& path) {
    if (folder.isEmpty()) {
        return path;
    }
    return path.isEmpty() ? folder : folder + u'/' + path;
}

// A path as the backend takes it: no ".", "..", doubled or trailing "/".
QString cleaned(const QString& path, bool keepsLeadingSlash) {
    QString clean = path.isEmpty() ? QString() : QDir::cleanPath(path);
    if (clean == QLatin1String(".")) {
        clean.clear();
    }
    while (!keepsLeadingSlash && clean.startsWith(u'/')) {
        clean.remove(0, 1);
    }
    return clean;
}

// "name:path" as its parts; none for a connection string or an on-the-fly backend
// (":sftp,host=…:"), whose options this does not read. `local` is set for a plain folder.
struct RemoteLocation {
    bool local = false;
    QString name;
    QString path;
};

std::optional<RemoteLocation> parse(const QString& remote) {
    const qsizetype colon = remote.indexOf(u':');
    if (colon < 0 || remote.startsWith(u'/')) {
        return RemoteLocation{true, QString(), remote};
    }
    const QString name = remote.left(colon);
    if (name.isEmpty() || name.contains(u',')) {
        return std::nullopt;
    }
    return RemoteLocation{false, name, remote.mid(colon + 1)};
}

// The remote's root when it is a folder on the service's own disk: rclone resolves it to an
// absolute path ("operations/fsinfo").
QCoro::Task<std::optional<QString>> localRoot(RcloneClient client, QString remote) {
    const RcloneClient::FsInfo info = co_await client.fsInfo(remote);
    if (!info.description.startsWith(QLatin1String("Local file system at "))) {
        co_return std::nullopt;
    }
    co_return info.root;
}

// A folder on the service's own disk, with links resolved here.
QCoro::Task<std::optional<StorageIdentity>> onLocalDisk(RcloneClient client, QString remote,
                                                        QString path) {
    const std::optional<QString> root = co_await localRoot(client, remote);
    if (!root) {
        co_return std::nullopt;
    }
    const QString whole = QDir::cleanPath(joined(*root, path));
    const QString resolved = QFileInfo(whole).canonicalFilePath();
    co_return StorageIdentity{QStringLiteral("local"), {}, resolved.isEmpty() ? whole : resolved};
}

// A backend that holds the bytes itself: its identifying options, normalised.
std::optional<StorageIdentity> atBackend(const QString& type,
                                         const RcloneClient::Parameters& settings,
                                         const QString& path) {
    QMap<QString, QString> options;
    for (const char* key : identifyingOptions) {
        const QString value = settings.value(QLatin1String(key)).trimmed();
        if (!value.isEmpty()) {
            options.insert(QLatin1String(key), value);
        }
    }
    QString where = path;
    if (options.contains(QStringLiteral("url"))) {
        // The URL's own path is a folder above the remote's paths.
        const QUrl url(options.value(QStringLiteral("url")));
        const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
        options.insert(QStringLiteral("url"), QStringLiteral("%1://%2:%3")
                                                  .arg(url.scheme().toLower(), url.host().toLower(),
                                                       QString::number(port)));
        where = joined(url.path(QUrl::FullyDecoded), path);
    }
    for (const char* key : {"host", "endpoint", "region", "provider"}) {
        if (options.contains(QLatin1String(key))) {
            options[QLatin1String(key)] = options.value(QLatin1String(key)).toLower();
        }
    }
    if (options.isEmpty() && type != QLatin1String("memory")) {
        // Nothing tells this account from another of the same backend.
        return std::nullopt;
    }
    if (const auto port = defaultPort(type); port && !options.contains(QStringLiteral("port"))) {
        options.insert(QStringLiteral("port"), *port);
    }
    if (defaultsToLocalUser(type) && !options.contains(QStringLiteral("user"))) {
        options.insert(QStringLiteral("user"), qEnvironmentVariable("USER"));
    }
    return StorageIdentity{type, options, cleaned(where, hasLoginFolder(type))};
}

QCoro::Task<std::optional<StorageIdentity>> resolve(RcloneClient client, QString remote,
                                                    QString path, int depth) {
    const std::optional<RemoteLocation> location = parse(remote);
    if (!location || depth > maximumDepth) {
        co_return std::nullopt;
    }
    if (location->local) {
        co_return co_await onLocalDisk(client, remote, path);
    }
    const RcloneClient::Parameters settings = co_await client.remoteSettings(location->name);
    const QString type = settings.value(QStringLiteral("type"));
    const QString inside = joined(location->path, path);
    if (type.isEmpty()) {
        co_return std::nullopt;  // not in the configuration
    }
    if (type == QLatin1String("local")) {
        co_return co_await onLocalDisk(client, remote, path);
    }
    if (keepsPaths(type)) {
        co_return co_await resolve(client, settings.value(QStringLiteral("remote")), inside,
                                   depth + 1);
    }
    if (renamesPaths(type)) {
        const std::optional<StorageIdentity> beneath = co_await resolve(
            client, settings.value(QStringLiteral("remote")), QString(), depth + 1);
        if (!beneath) {
            co_return std::nullopt;
        }
        QMap<QString, QString> options;
        options.insert(QStringLiteral("over"), beneath->text());
        co_return StorageIdentity{type, options, cleaned(inside, false)};
    }
    if (settings.contains(QStringLiteral("remote")) ||
        settings.contains(QStringLiteral("upstreams"))) {
        co_return std::nullopt;  // a wrapper this does not follow
    }
    co_return atBackend(type, settings, inside);
}

// `path` inside `remote` ("name:", "name:folder" or a folder) as one remote.
QString joinedRemote(const QString& remote, const QString& path) {
    if (path.isEmpty() || remote.endsWith(u':') || remote.endsWith(u'/')) {
        return remote + path;
    }
    return remote + u'/' + path;
}

QString parentOf(const QString& path) {
    return path.left(std::max<qsizetype>(path.lastIndexOf(u'/'), 0));
}

QCoro::Task<std::optional<LocalFolder>> locate(RcloneClient client, QString remote,
                                               QStringList paths, int depth) {
    const std::optional<RemoteLocation> location = parse(remote);
    if (!location || depth > maximumDepth) {
        co_return std::nullopt;
    }
    RcloneClient::Parameters settings;
    if (!location->local) {
        settings = co_await client.remoteSettings(location->name);
    }
    const QString type =
        location->local ? QStringLiteral("local") : settings.value(QStringLiteral("type"));
    const QString beneath = settings.value(QStringLiteral("remote"));
    if (type == QLatin1String("local")) {
        const std::optional<QString> root = co_await localRoot(client, remote);
        if (!root) {
            co_return std::nullopt;
        }
        co_return LocalFolder{QDir::cleanPath(*root), paths};
    }
    // Compress keeps folders' names and adds to files' own: a file's place is simply not
    // found there.
    if (keepsPaths(type) || type == QLatin1String("compress")) {
        co_return co_await locate(client, joinedRemote(beneath, location->path), paths, depth + 1);
    }
    if (type != QLatin1String("crypt")) {
        co_return std::nullopt;
    }
    // Crypt encodes each part of a path on its own, a file's last part unlike a folder's:
    // "<path>/x" gives the path's parts as a folder's.
    const QString inside = cleaned(location->path, false);
    QStringList asked;
    if (!inside.isEmpty()) {
        asked.append(inside + QStringLiteral("/x"));
    }
    for (const QString& path : std::as_const(paths)) {
        if (!path.isEmpty()) {
            asked << path << path + QStringLiteral("/x");
        }
    }
    QStringList encoded;
    if (!asked.isEmpty()) {
        encoded = co_await client.encodedNames(asked, remote);
    }
    qsizetype next = 0;
    const QString root = inside.isEmpty() ? QString() : parentOf(encoded[next++]);
    QStringList places;
    for (const QString& path : std::as_const(paths)) {
        if (path.isEmpty()) {
            places.append(path);
            continue;
        }
        const QString asFile = encoded[next++];
        const QString asFolder = parentOf(encoded[next++]);
        places.append(asFile);
        if (asFolder != asFile) {
            places.append(asFolder);
        }
    }
    co_return co_await locate(client, joinedRemote(beneath, root), places, depth + 1);
}

}  // namespace

QString StorageIdentity::text() const {
    QJsonObject optionObject;
    for (auto option = options.cbegin(); option != options.cend(); ++option) {
        optionObject.insert(option.key(), option.value());
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("backend"), backend},
                                                       {QStringLiteral("options"), optionObject},
                                                       {QStringLiteral("path"), path}})
                                 .toJson(QJsonDocument::Compact));
}

QCoro::Task<std::optional<StorageIdentity>> StorageIdentity::of(RcloneClient client, QString remote,
                                                                QString path) {
    co_return co_await resolve(std::move(client), std::move(remote), std::move(path), 0);
}

QCoro::Task<std::optional<LocalFolder>> LocalFolder::of(RcloneClient client, QString remote,
                                                        QString path) {
    // Named, not braced into the call: g++ 12 miscompiles a braced initializer inside a
    // co_await expression.
    QStringList paths;
    paths.append(std::move(path));
    co_return co_await locate(std::move(client), std::move(remote), std::move(paths), 0);
}

QCoro::Task<std::optional<LocalFolder::Refusal>> LocalFolder::refusal(RcloneClient client,
                                                                      QString remote, QString path,
                                                                      bool isFolder) {
    const std::optional<LocalFolder> local =
        co_await of(std::move(client), std::move(remote), std::move(path));
    if (!local) {
        co_return std::nullopt;
    }
    // Asked as the service asks: a folder's names are read, then each name looked up in it.
    const int wanted = isFolder ? R_OK | X_OK : R_OK;
    for (const QString& inside : local->paths) {
        const QString place = inside.isEmpty() ? local->folder : local->folder + u'/' + inside;
        if (::faccessat(AT_FDCWD, QFile::encodeName(place).constData(), wanted, AT_EACCESS) == 0) {
            co_return std::nullopt;
        }
        if (errno == EACCES || errno == EPERM) {
            co_return Refusal{errno, place};
        }
    }
    co_return std::nullopt;
}

}  // namespace zephrilon
