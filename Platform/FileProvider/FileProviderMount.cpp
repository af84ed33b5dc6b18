/*
 * Checks whether this machine can mount file systems in user space, finds the topmost mount at a
 * folder by reading /proc/self/mountinfo, and detaches a mount with the fusermount3 helper. find
 * decodes the escaped mountinfo fields through unescape. unmountLazily judges success by calling
 * find after the helper exits, not by the helper's exit status.
 */
#include "Platform/FileProvider/FileProviderMount.h"

#include <qcoro/qcoroprocess.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace zephrilon::FileProviderMount {

QString unescape(const QByteArray& field) {
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash starts an escape only when three bytes follow it and they read as octal:
        // "a\040b" gives "a b" (octal 040 is 32, a space). Otherwise the backslash is kept as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text += char(value);
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    // The bytes are turned into text the way Qt decodes file names, so a non-ASCII mount point
    // compares equal to the path the caller passed.
    return QFile::decodeName(text);
}

QString unusableReason() {
    QStringList missing;
    // The kernel's FUSE device is character device 10:229; anything else at its name (a
    // container's /dev/null put over it) mounts nothing.
    struct stat device {};
    // Only the first failing check on the device is reported. The helper is checked either way, so
    // both kinds of line can appear.
    if (::stat("/dev/fuse", &device) != 0) {
        missing << QStringLiteral("/dev/fuse: no such device");
    } else if (!S_ISCHR(device.st_mode) || major(device.st_rdev) != 10 ||
               minor(device.st_rdev) != 229) {
        missing << QStringLiteral("/dev/fuse: not the kernel's FUSE device");
    } else if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        missing << QStringLiteral("/dev/fuse: permission denied");
    }
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        missing << QStringLiteral("fusermount3: not found on the PATH");
    }
    return missing.join(u'\n');
}

bool isUsable() {
    return unusableReason().isEmpty();
}

std::optional<Entry> find(const QString& path) {
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Cleaned so that "/a/b/" matches the "/a/b" the kernel lists.
    const QString wanted = QDir::cleanPath(path);
    std::optional<Entry> found;
    // Later lines are mounted later: the last match is the one on top.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        // Needs the mount point at field 4, the "-" separator after the optional fields (index 6
        // or later) and type, source and super options after it. Empty or short lines, such as the
        // one after the final newline, are skipped.
        if (fields.size() < 10 || separator < 6 || separator + 3 >= fields.size()) {
            continue;
        }
        const QString mountPoint = unescape(fields.at(4));
        if (mountPoint != wanted) {
            continue;
        }
        found = Entry{mountPoint, unescape(fields.at(separator + 1)),
                      unescape(fields.at(separator + 2)), unescape(fields.at(separator + 3))};
    }
    return found;
}

bool hasContent(const QString& path) {
    return !QDir(path)
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .isEmpty();
}

QCoro::Task<bool> unmountLazily(QString path) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // (No QStringLiteral in a coroutine's braced lists: g++ 12 rejects it.)
    const QStringList arguments{QLatin1String("-u"), QLatin1String("-z"), path};
    co_await qCoro(process).start(QLatin1String("fusermount3"), arguments);
    co_await qCoro(process).waitForFinished();
    // Success is read from the mount table afterwards, so a helper that could not run still gives
    // true when nothing was mounted there.
    co_return !find(path).has_value();
}

}  // namespace zephrilon::FileProviderMount
