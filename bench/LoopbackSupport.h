#pragma once

// Plain blocking TCP sockets on 127.0.0.1 for the benchmarks that measure over a real loopback
// connection. Each throws std::runtime_error when the system refuses.

#include <QByteArray>
#include <QtGlobal>

namespace zephrilon::bench {

// A listening socket on 127.0.0.1 at a port the system picks, which is stored in `port`.
int listenOnLoopback(quint16& port, int backlog = 16);
// A socket connected to 127.0.0.1 at `port`.
int connectToLoopback(quint16 port);
// Writes all of `bytes`; false when the connection failed.
bool sendAll(int socket, const QByteArray& bytes);

// A connected pair of sockets: what is written to `writer` arrives at `reader`.
struct LoopbackPair {
    int writer = -1;
    int reader = -1;

    LoopbackPair();
    ~LoopbackPair();
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
};

}  // namespace zephrilon::bench
