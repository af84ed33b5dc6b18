/*
 * Keeps the registered domains in a JSON file under the user's data folder and derives each
 * domain's paths from its identifier: working folder with tmp, cache and staging, mount record,
 * control socket, and a mount point in the cloud storage folder. A Lock holds an flock on a lock
 * file for as long as it lives. read takes whatever valid entries the file holds. write sets aside
 * a file that does not parse, then replaces it atomically. Host names are keyed hashes of
 * identifiers, mapped back by trying each registered entry.
 */
#include "Platform/FileProvider/FileProviderRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTextBoundaryFinder>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/DamagedFiles.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SecureRandom.h"

namespace zephrilon::FileProviderRegistry {

namespace {

QString below(const QString& base, const QString& relative) {
    return Paths::join(base, relative);
}

// The longest name a folder may have, in bytes of its UTF-8 form.
constexpr qsizetype maximumNameBytes = 255;

// "Zephrilon-", the name and the suffix, the name cut between two characters (never inside
// one, nor between a letter and its accents) so that the whole fits in a folder name.
QString folderName(const QString& name, const QString& suffix) {
    const QString prefix = QStringLiteral("Zephrilon-");
    // Example: with suffix " 2", prefix and suffix take 12 bytes, leaving 243 for the name.
    const qsizetype room = maximumNameBytes - (prefix + suffix).toUtf8().size();
    if (name.toUtf8().size() <= room) {
        return prefix + name + suffix;
    }
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, name);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype next = characters.toNextBoundary(); next > 0;
         next = characters.toNextBoundary()) {
        // Bytes are summed grapheme by grapheme, and end stays at the last boundary that still
        // fits. A name of 300 two-byte "é" with no suffix has 245 bytes of room: 122 graphemes
        // take 244, the 123rd would make 246, so 122 are kept.
        bytes += QStringView(name).mid(end, next - end).toUtf8().size();
        if (bytes > room) {
            break;
        }
        end = next;
    }
    return prefix + name.left(end) + suffix;
}

}  // namespace

QString folder() {
    return Paths::join(Paths::dataHome(), QStringLiteral("zephrilon-fileprovider"));
}

QString registryPath() {
    return below(folder(), QStringLiteral("domains.json"));
}

Lock::Lock() {
    const QString base = folder();
    if (!Paths::ensurePrivateFolder(base)) {
        return;
    }
    const QByteArray path = QFile::encodeName(below(base, QStringLiteral("registry.lock")));
    descriptor_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ >= 0) {
        // flock waits until no other process holds the lock. A wait cut short by a signal (EINTR)
        // is resumed.
        while (::flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

Lock::~Lock() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);  // releases the lock
    }
}

QList<Entry> read() {
    QFile file(registryPath());
    if (registryPath().isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    QList<Entry> entries;
    for (const QJsonValue& value : root.value(QStringLiteral("domains")).toArray()) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.domain.identifier = object.value(QStringLiteral("identifier")).toString();
        entry.domain.displayName = object.value(QStringLiteral("displayName")).toString();
        entry.mountPoint = object.value(QStringLiteral("mountPoint")).toString();
        // Entries without an identifier or mount point are dropped; the rest keep the file's
        // order.
        if (!entry.domain.identifier.isEmpty() && !entry.mountPoint.isEmpty()) {
            entries.append(entry);
        }
    }
    return entries;
}

void write(const QList<Entry>& entries) {
    if (!Paths::ensurePrivateFolder(folder())) {
        throw AtomicFileError("cannot create the file provider folder");
    }
    // A registry that does not read (or a folder in its place) is kept aside, not written over:
    // what read() could take of it is in `entries`.
    const QFileInfo existing(registryPath());
    // isSymLink is checked too because exists() follows links. A dangling link is set aside as
    // well, since only a regular file that parses counts as readable.
    if (existing.exists() || existing.isSymLink()) {
        QFile file(registryPath());
        QJsonParseError error{};
        const bool reads = existing.isFile() && file.open(QIODevice::ReadOnly) &&
                           QJsonDocument::fromJson(file.readAll(), &error).isObject() &&
                           error.error == QJsonParseError::NoError;
        file.close();
        if (!reads) {
            DamagedFiles::setAside(registryPath());
        }
    }
    QJsonArray domains;
    for (const Entry& entry : entries) {
        domains.append(QJsonObject{{QStringLiteral("identifier"), entry.domain.identifier},
                                   {QStringLiteral("displayName"), entry.domain.displayName},
                                   {QStringLiteral("mountPoint"), entry.mountPoint}});
    }
    // The whole list is rewritten on each call, so an entry left out of `entries` is gone from the
    // file.
    const QJsonObject root{{QStringLiteral("version"), 1}, {QStringLiteral("domains"), domains}};
    AtomicFile::writePrivate(registryPath(), QJsonDocument(root).toJson());
}

std::optional<Entry> find(const QString& identifier) {
    for (const Entry& entry : read()) {
        // The first entry with the identifier wins; a later duplicate is never returned.
        if (entry.domain.identifier == identifier) {
            return entry;
        }
    }
    return std::nullopt;
}

QString domainFolder(const QString& identifier) {
    const QString encoded = Paths::fileNameFor(identifier);
    if (encoded.isEmpty()) {
        return {};
    }
    return below(folder(), encoded);
}

QString temporaryDirectory(const QString& identifier) {
    return below(domainFolder(identifier), QStringLiteral("tmp"));
}

QString cacheDirectory(const QString& identifier) {
    return below(domainFolder(identifier), QStringLiteral("cache"));
}

QString stagingDirectory(const QString& identifier) {
    return below(domainFolder(identifier), QStringLiteral("staging"));
}

QString mountRecordPath(const QString& identifier) {
    return below(domainFolder(identifier), QStringLiteral("mount-point"));
}

namespace {

constexpr qsizetype hostNameKeySize = 32;

QByteArray hostNameKey() {
    const QString path = below(folder(), QStringLiteral("host-names.key"));
    if (path.isEmpty()) {
        return {};
    }
    const auto readKey = [&path] {
        QFile file(path);
        // Reads one byte more than a key, so an overlong file fails the size check instead of
        // being cut to size.
        return file.open(QIODevice::ReadOnly) ? file.read(hostNameKeySize + 1) : QByteArray();
    };
    QByteArray key = readKey();
    if (key.size() == hostNameKeySize) {
        return key;
    }
    // Made once, under the registry's lock: a process that finds none while another makes it
    // takes the other's.
    const Lock lock;
    // Read again under the lock, because another process may have written the key between the
    // first read and taking the lock.
    key = readKey();
    if (key.size() != hostNameKeySize) {
        try {
            AtomicFile::writePrivate(path, SecureRandom::bytes(hostNameKeySize));
        } catch (const AtomicFileError&) {
            return {};
        }
        // Re-read from disk so the caller uses exactly the stored bytes. An empty result means no
        // key, and hostName then returns empty.
        key = readKey();
    }
    return key.size() == hostNameKeySize ? key : QByteArray();
}

}  // namespace

QString hostName(const QString& identifier) {
    const QByteArray key = hostNameKey();
    if (key.isEmpty()) {
        return {};
    }
    // HMAC-SHA256 of the identifier under the per-user key, first 32 hex digits: the same name for
    // the same identifier in every process of the user.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(identifier.toUtf8(), key, QCryptographicHash::Sha256)
            .toHex()
            .left(32));
}

std::optional<QString> identifierOfHost(const QString& name) {
    for (const Entry& entry : read()) {
        // The empty check keeps an empty name from matching the empty hostName produced when no
        // key is available.
        if (!name.isEmpty() && hostName(entry.domain.identifier) == name) {
            return entry.domain.identifier;
        }
    }
    return std::nullopt;
}

QString hostsFolder() {
    return below(folder(), QStringLiteral("hosts"));
}

QString controlSocketPath(const QString& identifier) {
    // A plain, unkeyed SHA-256 cut to 16 hex digits, so the path depends on the identifier alone
    // and needs no key.
    const QByteArray hash =
        QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return below(folder(),
                 QStringLiteral("sockets/") + QString::fromLatin1(hash) + QStringLiteral(".sock"));
}

QString mountPointFor(const QString& identifier, const QString& displayName,
                      const QList<Entry>& registered) {
    const QString base = Paths::cloudStorage();
    if (base.isEmpty()) {
        return {};
    }
    QString name = displayName;
    // Slashes and NULs cannot stand in a folder name, so they are replaced or dropped.
    name.replace('/', '-');
    name.remove(QChar(0));
    for (int number = 1;; ++number) {
        // Tries "Zephrilon-Name", then "Zephrilon-Name 2", "Zephrilon-Name 3" and so on.
        const QString suffix = number == 1 ? QString() : QStringLiteral(" %1").arg(number);
        const QString candidate = base + '/' + folderName(name, suffix);
        const bool taken = std::any_of(registered.begin(), registered.end(), [&](const Entry& e) {
            // A candidate held by this same identifier counts as free, so a domain already
            // registered gets its own folder back.
            return e.mountPoint == candidate && e.domain.identifier != identifier;
        });
        if (!taken) {
            return candidate;
        }
    }
}

}  // namespace zephrilon::FileProviderRegistry
