/*
 * Replaces Qt's message handler with one that appends each message as a line to one process-wide
 * log file, rotating it by size. install opens the file, fills the shared Log and then hands write
 * to Qt. write formats each line outside the lock; under the lock it rotates if the line would
 * pass the limit, then writes the line in one call. trim serves a log that another process appends
 * to.
 */
#include "Platform/Core/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <mutex>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logging.h"

namespace zephrilon::LogFile {

namespace {

struct Log {
    std::mutex mutex;
    QByteArray path;
    int descriptor = -1;
    qint64 size = 0;
    qint64 limit = 0;
    bool echo = false;
    QtMessageHandler previous = nullptr;
};

Log& theLog() {
    static Log log;
    return log;
}

int openForAppending(const QByteArray& path) {
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

qint64 sizeOf(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? qint64(status.st_size) : 0;
}

const char* levelName(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "debug";
        case QtInfoMsg:
            return "info";
        case QtWarningMsg:
            return "warning";
        case QtCriticalMsg:
            return "error";
        case QtFatalMsg:
            return "fatal";
    }
    return "info";
}

// Starts a new file; the log's mutex is held. Another process writing the same log may have
// rotated it already: its new file is then taken as it is.
void rotate(Log& log) {
    struct stat open {};
    struct stat named {};
    // Same inode on the same device means the path still names the open file; otherwise another
    // process has already rotated it.
    const bool current = ::fstat(log.descriptor, &open) == 0 &&
                         ::stat(log.path.constData(), &named) == 0 && open.st_ino == named.st_ino &&
                         open.st_dev == named.st_dev;
    // The rename replaces any earlier ".1".
    if (current && ::rename(log.path.constData(), (log.path + ".1").constData()) != 0) {
        return;  // written on as it is, and tried again at the next line
    }
    // If this open fails after the rename, lines keep going to the renamed file.
    const int fresh = openForAppending(log.path);
    if (fresh < 0) {
        return;
    }
    ::close(log.descriptor);
    log.descriptor = fresh;
    // Read from the file rather than set to zero, since another process's new file may already
    // hold lines.
    log.size = sizeOf(fresh);
}

void write(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Log& log = theLog();
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() +
                            ' ' + levelName(type) + ' ' +
                            (context.category ? context.category : "default") + ": " +
                            Logging::escaped(message).toUtf8() + '\n';
    {
        const std::lock_guard lock(log.mutex);
        // With the 4 MiB limit (4194304), 4194000 bytes written and a 400-byte line, rotation
        // comes first. A file at size 0 is never rotated, so a line longer than the limit still
        // goes in.
        if (log.size > 0 && log.size + line.size() > log.limit) {
            rotate(log);
        }
        // One write per line: lines of several threads and processes never mix.
        const ssize_t written = ::write(log.descriptor, line.constData(), size_t(line.size()));
        // A failed write adds nothing to the count.
        log.size += written > 0 ? written : 0;
    }
    if (log.echo && log.previous != nullptr) {
        log.previous(type, context, message);
    }
}

}  // namespace

qint64 limit() {
    bool valid = false;
    const qint64 given = qEnvironmentVariable("ZEPHRILON_LOG_LIMIT_BYTES").toLongLong(&valid);
    return valid && given > 0 ? given : defaultLimit;
}

QString olderPath(const QString& path) {
    return path + QStringLiteral(".1");
}

bool install(const QString& path, bool echo) {
    Log& log = theLog();
    const QByteArray encoded = QFile::encodeName(path);
    const int descriptor = openForAppending(encoded);
    if (descriptor < 0) {
        return false;
    }
    {
        const std::lock_guard lock(log.mutex);
        if (log.descriptor >= 0) {
            ::close(log.descriptor);
        }
        log.path = encoded;
        log.descriptor = descriptor;
        log.size = sizeOf(descriptor);
        log.limit = limit();
        log.echo = echo;
    }
    const QtMessageHandler previous = qInstallMessageHandler(write);
    // Installing twice would make write its own previous handler, and echoing would call itself
    // without end.
    if (previous != write) {
        log.previous = previous;
    }
    return true;
}

bool trim(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat status {};
    // A missing file, or one at or below the limit, is left alone.
    if (::stat(encoded.constData(), &status) != 0 || qint64(status.st_size) <= limit()) {
        return false;
    }
    QFile log(path);
    if (log.open(QIODevice::ReadOnly)) {
        try {
            AtomicFile::writePrivate(olderPath(path), log.readAll());
        } catch (const AtomicFileError&) {
            // Without room for the older copy the log is emptied all the same: it must not
            // grow on a disk that is full.
        }
    }
    // Truncating keeps the same inode, so the other process's O_APPEND descriptor goes on writing
    // at the new end.
    return ::truncate(encoded.constData(), 0) == 0;
}

}  // namespace zephrilon::LogFile
