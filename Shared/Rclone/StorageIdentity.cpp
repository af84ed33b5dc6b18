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

// A list of the service's configuration, as it reads one: entries apart by one space, an entry
// with a space in double quotes (a quote inside doubled). None for a list read otherwise (an
// empty entry, a stray quote), which this does not take a guess at.
std::optional<QStringList> spaceSeparated(const QString& text) {
    QStringList entries;
    qsizetype at = 0;
    while (at < text.size()) {
        QString entry;
        if (text[at] == u'"') {
            for (++at;; ++at) {
                if (at >= text.size()) {
                    return std::nullopt;
                }
                if (text[at] == u'"') {
                    if (at + 1 < text.size() && text[at + 1] == u'"') {
                        entry += u'"';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                entry += text[at];
            }
            if (at < text.size() && text[at] != u' ') {
                return std::nullopt;
            }
        } else {
            const qsizetype space = text.indexOf(u' ', at);
            entry = text.mid(at, space < 0 ? -1 : space - at);
            if (entry.contains(u'"')) {
                return std::nullopt;
            }
            at += entry.size();
        }
        if (entry.isEmpty()) {
            return std::nullopt;
        }
        entries.append(entry);
        if (at < text.size() && ++at == text.size()) {
            return std::nullopt;  // a trailing space ends in an empty entry
        }
    }
    return entries;
}

// A union's upstream without the ":ro", ":nc" or ":writeback" that says how the union uses it,
// taken off its path as the union does.
std::optional<QString> upstreamRemote(const QString& upstream) {
    const std::optional<RemoteLocation> location = parse(upstream);
    if (!location) {
        return std::nullopt;
    }
    QString path = location->path;
    for (const QLatin1String suffix :
         {QLatin1String(":ro"), QLatin1String(":nc"), QLatin1String(":writeback")}) {
        if (path.endsWith(suffix)) {
            path.chop(suffix.size());
            break;
        }
    }
    return location->local ? path : location->name + u':' + path;
}

QCoro::Task<std::optional<QList<LocalFolder>>> locate(RcloneClient client, QString remote,
                                                      QStringList paths, QStringList chain);

// Where `paths` may lie under each remote of `remotes`: all of them, or none when one cannot be
// told.
QCoro::Task<std::optional<QList<LocalFolder>>> locateEach(RcloneClient client, QStringList remotes,
                                                          QList<QStringList> paths,
                                                          QStringList chain) {
    QList<LocalFolder> folders;
    for (qsizetype index = 0; index < remotes.size(); ++index) {
        const std::optional<QList<LocalFolder>> found =
            co_await locate(client, remotes[index], paths[index], chain);
        if (!found) {
            co_return std::nullopt;
        }
        folders.append(*found);
    }
    co_return folders;
}

QCoro::Task<std::optional<QList<LocalFolder>>> locate(RcloneClient client, QString remote,
                                                      QStringList paths, QStringList chain) {
    // The remotes followed to here: one met again is a loop (a union joining itself by way of
    // another would otherwise be followed down every branch).
    const std::optional<RemoteLocation> location = parse(remote);
    if (!location || chain.size() > maximumDepth || chain.contains(location->name)) {
        co_return std::nullopt;
    }
    RcloneClient::Parameters settings;
    if (!location->local) {
        settings = co_await client.remoteSettings(location->name);
        chain.append(location->name);
    }
    const QString type =
        location->local ? QStringLiteral("local") : settings.value(QStringLiteral("type"));
    const QString beneath = settings.value(QStringLiteral("remote"));
    if (type.isEmpty()) {
        co_return std::nullopt;  // not in the configuration
    }
    if (type == QLatin1String("local")) {
        const std::optional<QString> root = co_await localRoot(client, remote);
        if (!root) {
            co_return std::nullopt;
        }
        co_return QList<LocalFolder>{LocalFolder{QDir::cleanPath(*root), paths}};
    }
    // Compress keeps folders' names and adds to files' own: a file's place is simply not
    // found there.
    if (keepsPaths(type) || type == QLatin1String("compress")) {
        co_return co_await locate(client, joinedRemote(beneath, location->path), paths, chain);
    }
    const QString inside = cleaned(location->path, false);
    if (type == QLatin1String("union") || type == QLatin1String("combine")) {
        const std::optional<QStringList> upstreams =
            spaceSeparated(settings.value(QStringLiteral("upstreams")));
        if (!upstreams || upstreams->isEmpty()) {
            co_return std::nullopt;
        }
        QStringList remotes;
        QList<QStringList> places;
        for (const QString& upstream : *upstreams) {
            if (type == QLatin1String("union")) {
                // Every upstream holds the union's whole tree.
                const std::optional<QString> beneathUnion = upstreamRemote(upstream);
                if (!beneathUnion) {
                    co_return std::nullopt;
                }
                remotes.append(joinedRemote(*beneathUnion, inside));
                places.append(paths);
                continue;
            }
            // A combine's upstream holds what lies under the folder of its name at the top.
            const qsizetype equals = upstream.indexOf(u'=');
            if (equals <= 0 || equals + 1 == upstream.size()) {
                co_return std::nullopt;
            }
            const QString name = upstream.left(equals);
            remotes.append(upstream.mid(equals + 1));
            places.append(QStringList());
            for (const QString& path : std::as_const(paths)) {
                const QString whole = joined(inside, cleaned(path, false));
                if (whole == name) {
                    places.last().append(QString());
                } else if (whole.startsWith(name + u'/')) {
                    places.last().append(whole.mid(name.size() + 1));
                } else if (whole.isEmpty()) {
                    places.last().append(QString());  // the top holds every upstream's own
                }
            }
        }
        // Each is followed, whichever the path reaches: a remote not told for certain closes
        // the whole.
        std::optional<QList<LocalFolder>> folders =
            co_await locateEach(client, remotes, places, chain);
        if (folders) {
            folders->removeIf([](const LocalFolder& folder) { return folder.paths.isEmpty(); });
        }
        co_return folders;
    }
    if (type != QLatin1String("crypt")) {
        if (settings.contains(QStringLiteral("remote")) ||
            settings.contains(QStringLiteral("upstreams"))) {
            co_return std::nullopt;  // a wrapper this does not follow
        }
        co_return QList<LocalFolder>();  // storage that is not on this computer
    }
    // Crypt encodes each part of a path on its own, a file's last part unlike a folder's:
    // "<path>/x" gives the path's parts as a folder's.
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
    co_return co_await locate(client, joinedRemote(beneath, root), places, chain);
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

QCoro::Task<std::optional<QList<LocalFolder>>> LocalFolder::of(RcloneClient client, QString remote,
                                                               QString path) {
    // Named, not braced into the call: g++ 12 miscompiles a braced initializer inside a
    // co_await expression.
    QStringList paths;
    paths.append(std::move(path));
    co_return co_await locate(std::move(client), std::move(remote), std::move(paths),
                              QStringList());
}

QCoro::Task<std::optional<LocalFolder::Refusal>> LocalFolder::refusal(RcloneClient client,
                                                                      QString remote, QString path,
                                                                      bool isFolder) {
    const std::optional<QList<LocalFolder>> folders =
        co_await of(std::move(client), std::move(remote), std::move(path));
    if (!folders) {
        co_return std::nullopt;
    }
    // Asked as the service asks: a folder's names are read, then each name looked up in it.
    const int wanted = isFolder ? R_OK | X_OK : R_OK;
    for (const LocalFolder& local : *folders) {
        for (const QString& inside : local.paths) {
            const QString place = inside.isEmpty() ? local.folder : local.folder + u'/' + inside;
            if (::faccessat(AT_FDCWD, QFile::encodeName(place).constData(), wanted, AT_EACCESS) ==
                0) {
                break;
            }
            if (errno == EACCES || errno == EPERM) {
                co_return Refusal{errno, place};
            }
        }
    }
    co_return std::nullopt;
}

}  // namespace zephrilon
