#pragma once

#include <QList>
#include <QtGlobal>
#include <optional>

// What the kernel tells about processes and sockets through /proc.
namespace zephrilon::ProcessTable {

struct ProcessStatus {
    char state = '?';       // 'R', 'S', 'Z'...
    qint64 session = 0;     // the session id
    quint64 startTime = 0;  // clock ticks after boot: tells a process from a later one with its pid
};

// The process's status, or nothing when there is no such process.
std::optional<ProcessStatus> status(qint64 pid);
// True when the process exists, has not exited (a zombie has) and started at `startTime`.
bool isAlive(qint64 pid, quint64 startTime);
// Every live process of the session.
QList<qint64> sessionMembers(qint64 session);

struct Listener {
    quint64 inode = 0;  // the socket's inode
    uint uid = 0;       // the user that owns the socket
};

// The TCP listeners on `port` that a connection to 127.0.0.1:`port` can reach: bound to
// 127.0.0.1 or to any address, over IPv4 or dual-stack IPv6.
QList<Listener> loopbackListeners(int port);
// The user that owns the TCP connection whose local end is the loopback address (127.0.0.1,
// ::1 or ::ffff:127.0.0.1) at `localPort` and whose remote end is the loopback address at
// `remotePort`: seen from a server, the peer's own socket. Nothing when there is no such
// connection, or when several of different owners match.
std::optional<uint> loopbackConnectionOwner(int localPort, int remotePort);
// True when one of the process's open descriptors is the socket with that inode. Only the
// user's own processes can be examined; for others this is false.
bool holdsSocket(qint64 pid, quint64 inode);
// Every process that can be examined and holds the socket. Empty also for a socket whose
// process is just exiting.
QList<qint64> socketHolders(quint64 inode);

}  // namespace zephrilon::ProcessTable
