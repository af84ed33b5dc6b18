#include "Platform/Core/ProcessTable.h"

#include <unistd.h>
#include <QDir>
#include <QFile>

namespace zephrilon::ProcessTable {

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    // Files under /proc report size 0; read until the end instead of trusting it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// /proc/net/tcp and tcp6 give addresses as the hex of their in-memory bytes, each 32-bit word
// in host order; on a little-endian machine 127.0.0.1 reads 0100007F.
bool reachesLoopback(const QByteArray& address) {
    static const QList<QByteArray> addresses = {
        QByteArrayLiteral("0100007F"),                          // 127.0.0.1
        QByteArrayLiteral("00000000"),                          // 0.0.0.0
        QByteArrayLiteral("0000000000000000FFFF00000100007F"),  // ::ffff:127.0.0.1
        QByteArrayLiteral("00000000000000000000000000000000"),  // ::
    };
    return addresses.contains(address.toUpper());
}

QList<qint64> processes() {
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (isNumber) {
            pids.append(pid);
        }
    }
    return pids;
}

}  // namespace

std::optional<ProcessStatus> status(qint64 pid) {
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    // "pid (command) state ppid pgrp session ... starttime(22nd)": the command may hold spaces
    // and parentheses, so fields are counted after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (state); field n is fields[n - 3].
    if (fields.size() < 20 || fields[0].isEmpty()) {
        return std::nullopt;
    }
    ProcessStatus result;
    result.state = fields[0].at(0);
    result.session = fields[3].toLongLong();
    result.startTime = fields[19].toULongLong();
    return result;
}

bool isAlive(qint64 pid, quint64 startTime) {
    if (pid <= 0) {
        return false;
    }
    const auto current = status(pid);
    return current && current->state != 'Z' && current->state != 'X' &&
           current->startTime == startTime;
}

QList<qint64> sessionMembers(qint64 session) {
    QList<qint64> members;
    if (session <= 0) {
        return members;
    }
    for (const qint64 pid : processes()) {
        const auto current = status(pid);
        if (current && current->session == session && current->state != 'Z' &&
            current->state != 'X') {
            members.append(pid);
        }
    }
    return members;
}

QList<Listener> loopbackListeners(int port) {
    QList<Listener> listeners;
    const QByteArray wantedPort = QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines = readAll(QLatin1String(table)).split('\n');
        // "sl local_address rem_address st ... uid timeout inode": skip the heading.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 10 || fields[3] != "0A") {  // 0A: listening
                continue;
            }
            const QList<QByteArray> local = fields[1].split(':');
            if (local.size() == 2 && local[1].toUpper() == wantedPort &&
                reachesLoopback(local[0])) {
                listeners.append({fields[9].toULongLong(), fields[7].toUInt()});
            }
        }
    }
    return listeners;
}

bool holdsSocket(qint64 pid, quint64 inode) {
    const QByteArray wanted = QByteArrayLiteral("socket:[") + QByteArray::number(inode) + ']';
    const QString folder = QStringLiteral("/proc/%1/fd/").arg(pid);
    const QStringList descriptors = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString& descriptor : descriptors) {
        // QFileInfo would resolve "socket:[n]" as a path; the raw link text is what counts.
        char target[64];
        const QByteArray path = QFile::encodeName(folder + descriptor);
        const ssize_t length = ::readlink(path.constData(), target, sizeof target);
        if (length > 0 && QByteArray(target, length) == wanted) {
            return true;
        }
    }
    return false;
}

QList<qint64> socketHolders(quint64 inode) {
    QList<qint64> holders;
    for (const qint64 pid : processes()) {
        if (holdsSocket(pid, inode)) {
            holders.append(pid);
        }
    }
    return holders;
}

}  // namespace zephrilon::ProcessTable
