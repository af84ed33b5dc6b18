/*
 * Mounts a size-limited tmpfs for one test and makes it run out of room on demand. The constructor
 * either mounts or records a reason. fill() appends to a single filler file until not one byte
 * fits, and release() deletes that file. The destructor detaches the mount before the temporary
 * folder is removed.
 */
#include "support/SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace zephrilon::fixtures {

namespace {

QString fillerPath(const QString& folder) {
    return folder + QStringLiteral("/filler");
}

}  // namespace

SmallDisk::SmallDisk(qint64 bytes, const QString& at)
    : folder_(QDir::tempPath() + QStringLiteral("/small-disk-XXXXXX")), at_(at) {
    if (!folder_.isValid() || (!at_.isEmpty() && !QDir().mkpath(at_))) {
        reason_ = QStringLiteral("no folder to mount on");
        return;
    }
    // Not removed with the folder while mounted: the folder goes after the unmount.
    folder_.setAutoRemove(false);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("zephrilon-test", QFile::encodeName(path()).constData(), "tmpfs",
                MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        reason_ = QStringLiteral("mounting a tmpfs failed: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        // Nothing was mounted, so the folder may be removed along with the object again.
        folder_.setAutoRemove(true);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        ::umount2(QFile::encodeName(path()).constData(), MNT_DETACH);
    }
    // This runs before the member destructor, so the folder is removed only after the detach.
    folder_.setAutoRemove(true);
}

bool SmallDisk::fill() {
    if (!mounted_) {
        return false;
    }
    const int descriptor = ::open(QFile::encodeName(fillerPath(path())).constData(),
                                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    // While writes succeed, the whole block is written again. After a failed write the size halves
    // (65536, 32768 … 1, then 0 ends the loop), so the last free bytes are taken in ever smaller
    // pieces.
    const QByteArray block(64 * 1024, 'f');
    qsizetype size = block.size();
    while (size > 0) {
        const ssize_t written = ::write(descriptor, block.constData(), size_t(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // Then smaller steps, down to a byte, until not even that fits.
            size /= 2;
        }
    }
    ::close(descriptor);
    // Succeeds only when the file system reports no byte left for unprivileged writes.
    return available() == 0;
}

void SmallDisk::release() {
    QFile::remove(fillerPath(path()));
}

qint64 SmallDisk::available() const {
    struct statvfs status {};
    if (::statvfs(QFile::encodeName(path()).constData(), &status) != 0) {
        return -1;
    }
    // Free blocks open to unprivileged processes times the fragment size; -1 when statvfs fails.
    return qint64(status.f_bavail) * qint64(status.f_frsize);
}

}  // namespace zephrilon::fixtures
