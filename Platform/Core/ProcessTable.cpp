#include "Platform/Core/ProcessTable.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cstring>

namespace zephrilon::ProcessTable {

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    // Files under /proc report size 0; read until the end instead of trusting it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// /proc/net/tcp and tcp6 give addresses as the hex of their in-memory bytes, each 32-bit word
// in host order; on a little-endian machine 127.0.0.1 reads 0100007F.
const QByteArray ipv4Loopback = QByteArrayLiteral("0100007F");
const QByteArray mappedLoopback = QByteArrayLiteral("0000000000000000FFFF00000100007F");

// A loopback address of either family: 127.0.0.1, ::ffff:127.0.0.1 or ::1.
bool isLoopback(const QByteArray& address) {
    return address == ipv4Loopback || address == mappedLoopback ||
           address == "00000000000000000000000001000000";
}

// The address of a listener that a connection to 127.0.0.1 reaches: bound to 127.0.0.1, or to
// any address over IPv4 or dual-stack IPv6.
bool reachesLoopback(const QByteArray& address) {
    return address == ipv4Loopback || address == mappedLoopback || address == "00000000" ||
           address == "00000000000000000000000000000000";
}

struct SocketEntry {
    QByteArray localAddress;
    int localPort = 0;
    QByteArray remoteAddress;
    int remotePort = 0;
    QByteArray state;  // two hex digits: 01 established, 06 time-wait, 0A listening...
    uint uid = 0;
    quint64 inode = 0;
};

// Every TCP socket of /proc/net/tcp and tcp6.
QList<SocketEntry> tcpSockets() {
    QList<SocketEntry> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines = readAll(QLatin1String(table)).split('\n');
        // "sl local_address rem_address st ... uid timeout inode": skip the heading.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            if (fields.size() < 10) {
                continue;
            }
            const QList<QByteArray> local = fields[1].split(':');
            const QList<QByteArray> remote = fields[2].split(':');
            if (local.size() != 2 || remote.size() != 2) {
                continue;
            }
            sockets.append({local[0].toUpper(), local[1].toInt(nullptr, 16), remote[0].toUpper(),
                            remote[1].toInt(nullptr, 16), fields[3].toUpper(), fields[7].toUInt(),
                            fields[9].toULongLong()});
        }
    }
    return sockets;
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
    for (const SocketEntry& socket : tcpSockets()) {
        if (socket.state == "0A" && socket.localPort == port &&
            reachesLoopback(socket.localAddress)) {
            listeners.append({socket.inode, socket.uid});
        }
    }
    return listeners;
}

namespace {

// The state and owner of the TCP socket whose local and remote addresses are exactly these,
// asked of the kernel's socket diagnostics (an exact lookup, where reading /proc/net/tcp walks
// the kernel's whole connection table: milliseconds on every call). Nothing when the kernel
// answers none, or cannot be asked.
struct DiagnosedSocket {
    int state = 0;
    uint uid = 0;
};

std::optional<DiagnosedSocket> diagnose(int family, const void* address, int localPort,
                                        int remotePort) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = quint8(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(quint16(localPort));
    request.body.id.idiag_dport = htons(quint16(remotePort));
    const size_t length = family == AF_INET ? 4 : 16;
    std::memcpy(request.body.id.idiag_src, address, length);
    std::memcpy(request.body.id.idiag_dst, address, length);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel < 0) {
        return std::nullopt;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) char answer[8192];
    ssize_t received = -1;
    if (::sendto(channel, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) == ssize_t(sizeof request)) {
        received = ::recv(channel, answer, sizeof answer, 0);
    }
    ::close(channel);
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (received < ssize_t(NLMSG_LENGTH(sizeof(inet_diag_msg))) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return std::nullopt;  // an error message: no such socket, or no diagnostics
    }
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    return DiagnosedSocket{socket->idiag_state, socket->idiag_uid};
}

// The loopback connection's owner as the kernel's diagnostics give it: the socket looked up
// exactly, as 127.0.0.1, ::ffff:127.0.0.1 and ::1. Nothing when none is found (then the
// tables in /proc decide) or when several of different owners are.
std::optional<uint> diagnosedConnectionOwner(int localPort, int remotePort) {
    const in_addr ipv4 = {htonl(INADDR_LOOPBACK)};
    in6_addr mapped{};
    mapped.s6_addr[10] = mapped.s6_addr[11] = 0xFF;
    std::memcpy(&mapped.s6_addr[12], &ipv4, sizeof ipv4);
    const in6_addr ipv6 = IN6ADDR_LOOPBACK_INIT;
    const std::pair<int, const void*> candidates[] = {
        {AF_INET, &ipv4}, {AF_INET6, &mapped}, {AF_INET6, &ipv6}};
    std::optional<uint> owner;
    for (const auto& [family, address] : candidates) {
        const auto socket = diagnose(family, address, localPort, remotePort);
        // The lookup falls back to a listener on the local port; a closed connection keeps no
        // owner.
        if (!socket || socket->state == TCP_LISTEN || socket->state == TCP_TIME_WAIT ||
            socket->state == TCP_CLOSE) {
            continue;
        }
        if (owner && *owner != socket->uid) {
            return std::nullopt;
        }
        owner = socket->uid;
    }
    return owner;
}

// The same from /proc/net/tcp and tcp6.
std::optional<uint> listedConnectionOwner(int localPort, int remotePort) {
    std::optional<uint> owner;
    for (const SocketEntry& socket : tcpSockets()) {
        // A listening socket has no peer, and the kernel keeps a closed connection in time-wait
        // or close without its owner.
        if (socket.state == "0A" || socket.state == "06" || socket.state == "07" ||
            socket.localPort != localPort || socket.remotePort != remotePort ||
            !isLoopback(socket.localAddress) || !isLoopback(socket.remoteAddress)) {
            continue;
        }
        if (owner && *owner != socket.uid) {
            return std::nullopt;
        }
        owner = socket.uid;
    }
    return owner;
}

}  // namespace

std::optional<uint> loopbackConnectionOwner(int localPort, int remotePort) {
    if (const auto owner = diagnosedConnectionOwner(localPort, remotePort)) {
        return owner;
    }
    return listedConnectionOwner(localPort, remotePort);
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
