#include "FileProvider/Host/MountPoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QList>
#include <cerrno>
#include <cstring>

#include "Platform/Core/Async.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderError.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"

namespace zephrilon {

namespace {

using namespace std::chrono_literals;

// How long an earlier host has to answer on its control socket.
constexpr auto controlTimeout = 2s;

// The bare folder's mode while no host serves the domain, and while one mounts over it:
// fusermount3 mounts only on a folder the user may write to, and what is moved out of it needs
// the same.
constexpr mode_t bareMode = 0500;
constexpr mode_t mountingMode = 0700;

MountPoint::Failure providerFailure(const QString& reason) {
    return {FileProviderManagerError::fileProviderErrorDomain,
            int(FileProviderError::Code::providerNotFound), reason};
}

MountPoint::Failure existsFailure(const QString& reason) {
    return {FileProviderManagerError::fileErrorDomain, FileProviderManagerError::fileExists,
            reason};
}

QList<QByteArray> namesIn(int folder) {
    QList<QByteArray> names;
    // The copy of the descriptor shares its position: the listing starts from the beginning.
    DIR* listing = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") {
            names.append(name);
        }
    }
    ::closedir(listing);
    return names;
}

}  // namespace

MountPoint::MountPoint(QString identifier, QString path, QString recovered, QString record)
    : identifier_(std::move(identifier)),
      path_(std::move(path)),
      recovered_(std::move(recovered)),
      record_(std::move(record)) {}

std::optional<MountPoint::Failure> MountPoint::prepare() {
    const auto mounted = FileProviderMount::find(path_);
    if (mounted && mounted->type == QLatin1String("fuse.zephrilon")) {
        // The domain's own mount. Only one host runs per domain, so one that does not answer
        // its control socket was killed and left its mount dead; it is replaced once this host
        // is ready. (A dead mount may still answer stat() from the kernel's cache; the socket
        // tells for sure.)
        const QJsonObject status{
            {QStringLiteral("request"), QLatin1String(FileProviderHost::Request::status)}};
        if (runToCompletion(FileProviderHost::send(identifier_, status, controlTimeout))) {
            return providerFailure(QStringLiteral("Another process serves the drive already."));
        }
        deadMount_ = true;
        return std::nullopt;
    }
    if (mounted) {
        return existsFailure(QStringLiteral("Another file system is mounted at %1.").arg(path_));
    }
    const QFileInfo info(path_);
    if (info.exists() || info.isSymLink()) {
        QFile record(record_);
        const bool servedHere =
            record.open(QIODevice::ReadOnly) && QString::fromUtf8(record.readAll()) == path_;
        if (!info.isDir() || info.isSymLink() ||
            (FileProviderMount::hasContent(path_) && !servedHere)) {
            return existsFailure(
                QStringLiteral("%1 already exists and is not an empty folder.").arg(path_));
        }
        return std::nullopt;
    }
    const QByteArray native = QFile::encodeName(path_);
    if (!Paths::ensurePrivateFolder(QFileInfo(path_).absolutePath()) ||
        ::mkdir(native.constData(), bareMode) != 0) {
        return providerFailure(QStringLiteral("The folder %1 cannot be created.").arg(path_));
    }
    return std::nullopt;
}

std::optional<MountPoint::Failure> MountPoint::mount(const Mount& mount) {
    if (deadMount_) {
        qCInfo(lcHost, "replacing the dead mount at %s", qUtf8Printable(path_));
        runToCompletion(FileProviderMount::unmountLazily(path_));
    }
    if (FileProviderMount::find(path_)) {
        return existsFailure(QStringLiteral("Another file system is mounted at %1.").arg(path_));
    }
    const int folder = ::open(QFile::encodeName(path_).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return existsFailure(QStringLiteral("%1 cannot be opened as a folder: %2")
                                 .arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::fchmod(folder, mountingMode);
    recoverContent(folder);
    const std::optional<QString> reason = mount();
    // What came in between the first look and the mount is under the mount now.
    recoverContent(folder);
    ::fchmod(folder, bareMode);
    ::close(folder);
    if (reason) {
        return providerFailure(QStringLiteral("The drive could not be mounted: %1").arg(*reason));
    }
    try {
        AtomicFile::writePrivate(record_, path_.toUtf8());
    } catch (const AtomicFileError& error) {
        qCWarning(lcHost, "cannot record where the drive is mounted: %s", error.what());
    }
    return std::nullopt;
}

void MountPoint::recoverContent(int folder) {
    const QList<QByteArray> names = namesIn(folder);
    if (names.isEmpty()) {
        return;
    }
    // A folder of its own each time, named after the drive's folder and when.
    const QString base = QFileInfo(path_).fileName() + QDateTime::currentDateTime().toString(
                                                           QStringLiteral(" yyyy-MM-dd hh.mm.ss"));
    if (!Paths::ensurePrivateFolder(recovered_)) {
        qCWarning(lcHost, "what %s holds cannot be recovered: %s cannot be made; it stays there",
                  qUtf8Printable(path_), qUtf8Printable(recovered_));
        return;
    }
    QString target = Paths::join(recovered_, base);
    for (int number = 2; ::mkdir(QFile::encodeName(target).constData(), 0700) != 0; ++number) {
        if (errno != EEXIST) {
            qCWarning(lcHost, "what %s holds cannot be recovered: %s; it stays there",
                      qUtf8Printable(path_), std::strerror(errno));
            return;
        }
        target = Paths::join(recovered_, base + QStringLiteral(" %1").arg(number));
    }
    const int into =
        ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int moved = 0;
    for (const QByteArray& name : names) {
        if (into >= 0 && ::renameat(folder, name.constData(), into, name.constData()) == 0) {
            ++moved;
        } else {
            qCWarning(lcHost, "%s/%s cannot be moved to the recovered content: %s; it stays there",
                      qUtf8Printable(path_), name.constData(), std::strerror(errno));
        }
    }
    if (into >= 0) {
        ::close(into);
    }
    if (moved == 0) {
        ::rmdir(QFile::encodeName(target).constData());
        return;
    }
    qCWarning(lcHost,
              "%d item(s) were put in %s while no host served the drive; kept in %s, not "
              "uploaded",
              moved, qUtf8Printable(path_), qUtf8Printable(target));
}

}  // namespace zephrilon
