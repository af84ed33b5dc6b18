#include "Platform/Core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace zephrilon::AtomicFile {

namespace {

[[noreturn]] void fail(const QString& what, const QString& path, int error) {
    throw AtomicFileError(QStringLiteral("cannot %1 %2: %3")
                              .arg(what, path, QString::fromLocal8Bit(std::strerror(error)))
                              .toStdString());
}

// The file a link at `path` ends at, so that writing keeps the link and replaces what it names;
// `path` itself when it is no link (or a chain of links that never ends).
QString finalTarget(const QString& path) {
    QFileInfo file(path);
    for (int depth = 0; depth < 40 && file.isSymLink(); ++depth) {
        file.setFile(file.symLinkTarget());
    }
    return file.isSymLink() ? path : file.filePath();
}

// Writes every byte of `data`; false, with errno telling why, when one could not be written.
bool writeAll(int descriptor, const QByteArray& data) {
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t step =
            ::write(descriptor, data.constData() + written, size_t(data.size() - written));
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            if (step == 0) {
                errno = ENOSPC;  // the system took nothing and said nothing: no room
            }
            return false;
        }
        written += step;
    }
    return true;
}

// The one way a file is replaced: the bytes go whole into a new private file beside the
// target, which is then renamed over it. Durable: the file's data reaches the disk before the
// rename, and the rename reaches it before this returns. Any step that fails removes the new
// file and throws, leaving the target as it was.
void replace(const QString& path, const QByteArray& data, bool durable) {
    const QString target = finalTarget(path);
    const QByteArray native = QFile::encodeName(target);
    // A file of its own for each durable write, so writers of the same file never share one;
    // the cache's records, whose loss costs only work done again, reuse one name, so a crash
    // leaves no more than one behind.
    QByteArray temporary = durable ? native + ".XXXXXX" : native + ".new";
    int descriptor = -1;
    if (durable) {
        descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    } else {
        // Made anew, so that it has mode 0600 whatever one left there had.
        ::unlink(temporary.constData());
        descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (descriptor < 0) {
        fail(QStringLiteral("write"), target, errno);
    }
    const auto abandon = [&](const QString& what) {
        const int error = errno;
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        ::unlink(temporary.constData());
        fail(what, target, error);
    };
    if (!writeAll(descriptor, data)) {
        abandon(QStringLiteral("write"));
    }
    if (durable && ::fdatasync(descriptor) != 0) {
        abandon(QStringLiteral("write"));
    }
    // (A close interrupted by a signal has closed the file all the same.)
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (closed != 0 && errno != EINTR) {
        abandon(QStringLiteral("write"));
    }
    if (::rename(temporary.constData(), native.constData()) != 0) {
        abandon(QStringLiteral("replace"));
    }
    if (!durable) {
        return;
    }
    // The new name on disk too. A file system that cannot sync a folder says so with EINVAL.
    const QString folder = QFileInfo(target).absolutePath();
    const int directory =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        fail(QStringLiteral("sync the folder of"), target, errno);
    }
    if (::fsync(directory) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(directory);
        fail(QStringLiteral("sync the folder of"), target, error);
    }
    ::close(directory);
}

}  // namespace

void writePrivate(const QString& path, const QByteArray& data) {
    replace(path, data, true);
}

void replacePrivate(const QString& path, const QByteArray& data) {
    replace(path, data, false);
}

bool holds(const QString& path, const QByteArray& data) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        (status.st_mode & 077) != 0 || status.st_size != data.size()) {
        return false;
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == data;
}

bool isFull(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    struct statvfs status {};
    constexpr qint64 plenty = 1024 * 1024;
    if (::statvfs(native.constData(), &status) == 0 && status.f_favail > 0 &&
        qint64(status.f_bavail) * qint64(status.f_frsize) > plenty) {
        return false;
    }
    QByteArray probe = native + "/.room-XXXXXX";
    const int descriptor = ::mkostemp(probe.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOSPC || errno == EDQUOT;
    }
    const bool written = writeAll(descriptor, QByteArray(4096, '\0'));
    const int error = errno;
    ::close(descriptor);
    ::unlink(probe.constData());
    return !written && (error == ENOSPC || error == EDQUOT);
}

void createPrivate(const QString& path) {
    const QByteArray target = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(target.constData(), &status) == 0 || errno != ENOENT) {
        return;
    }
    QByteArray made = target + ".XXXXXX";
    const int descriptor = ::mkostemp(made.data(), O_CLOEXEC);  // mode 0600
    if (descriptor < 0) {
        return;
    }
    ::close(descriptor);
    // Refused when something came to stand at `path` meanwhile, which is then left as it is.
    ::link(made.constData(), target.constData());
    ::unlink(made.constData());
}

namespace {

// "<path>.damaged-<UTC stamp>", with "-2", "-3"... when that name is taken.
QString damagedName(const QString& path) {
    const QString stem =
        path + QStringLiteral(".damaged-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int number = 2; QFileInfo::exists(aside); ++number) {
        aside = stem + QLatin1Char('-') + QString::number(number);
    }
    return aside;
}

}  // namespace

std::optional<QString> keepCopy(const QString& path) {
    QFile original(path);
    if (!original.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = original.readAll();
    original.close();
    const QString copy = damagedName(path);
    try {
        writePrivate(copy, bytes);
    } catch (const AtomicFileError&) {
        return std::nullopt;
    }
    return copy;
}

std::optional<QString> setAside(const QString& path) {
    const QString aside = damagedName(path);
    // The system's rename alone: QFile::rename copies the file when that fails, and closing
    // the copy's source descriptor would drop the locks this process holds on a database there.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        return std::nullopt;
    }
    QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return aside;
}

}  // namespace zephrilon::AtomicFile
