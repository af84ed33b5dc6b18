// The MCP server reading bridge replies over real loopback TCP connections, with a second
// thread standing in for the app's bridge:
// - BM_ReassembleReply: the reassembly alone. One connection; the peer writes a reply whole
//   each time the reader asks, and BridgeConnection::readReply gathers it up to its line feed.
// - BM_WholeExchange: what one call costs the server besides the app's work. A new connection
//   each time, the check of who owns its far end (reading /proc/net/tcp and tcp6), a small
//   request, and the reply read back.
// - BM_OwnerCheck: that check alone, on an established connection.
// Two sizes: a 1 KiB text, where the fixed costs show, and 3 MiB (a large file's text).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QHostAddress>
#include <QTcpSocket>
#include <semaphore>
#include <thread>

#include "BenchHome.h"
#include "LoopbackSupport.h"
#include "MCP/BridgeConnection.h"
#include "Platform/Core/ProcessTable.h"
#include "Shared/Agent/AgentProtocol.h"

namespace zephrilon::bench {
namespace {

// A "read_file" reply whose text has `size` bytes, lines of prose as JSON escapes them.
QByteArray makeReply(qsizetype size) {
    const QString line = QStringLiteral("Quarterly figures for \"Northwind\": revenue rose.\n");
    const QString text = line.repeated(size / line.size() + 1).left(size);
    const AgentProtocol::Response response{
        true, AnyCodable(QVariantMap{{QStringLiteral("text"), text}}), std::nullopt};
    return *response.encode() + '\n';
}

// Answers every connection on 127.0.0.1 with the reply once a request has arrived.
class ReplyingPeer {
public:
    explicit ReplyingPeer(QByteArray reply) : reply_(std::move(reply)) {
        listener_ = listenOnLoopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ReplyingPeer() {
        ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
        thread_.join();
        ::close(listener_);
    }

    quint16 port() const { return port_; }

private:
    void serve() {
        for (;;) {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            char request[4096];
            if (::recv(connection, request, sizeof request, 0) > 0) {
                sendAll(connection, reply_);
            }
            ::close(connection);
        }
    }

    QByteArray reply_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

void BM_ReassembleReply(benchmark::State& state) {
    const QByteArray reply = makeReply(state.range(0));
    quint16 port = 0;
    const int listener = listenOnLoopback(port);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const int writer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (writer < 0 || !socket.waitForConnected(5000)) {
        state.SkipWithError("cannot connect on 127.0.0.1");
        return;
    }
    // The peer writes the next reply only when asked, so replies never run into each other.
    std::counting_semaphore<> asked(0);
    std::thread peer([&] {
        for (asked.acquire(); sendAll(writer, reply); asked.acquire()) {
        }
    });
    QByteArray buffer;
    for (auto _ : state) {
        asked.release();
        const auto exchange = BridgeConnection::readReply(socket, buffer, QDeadlineTimer(30000));
        if (!exchange.reply || exchange.reply->size() != reply.size() - 1) {
            state.SkipWithError("the reply did not arrive whole");
            break;
        }
    }
    ::shutdown(writer, SHUT_RDWR);
    asked.release();
    peer.join();
    ::close(writer);
    state.SetBytesProcessed(state.iterations() * reply.size());
}

void BM_OwnerCheck(benchmark::State& state) {
    quint16 port = 0;
    const int listener = listenOnLoopback(port);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer < 0 || !socket.waitForConnected(5000)) {
        state.SkipWithError("cannot connect on 127.0.0.1");
        return;
    }
    for (auto _ : state) {
        if (ProcessTable::loopbackConnectionOwner(port, socket.localPort()) != ::getuid()) {
            state.SkipWithError("the peer's socket is not listed as ours");
            break;
        }
    }
    ::close(peer);
    ::close(listener);
}

void BM_WholeExchange(benchmark::State& state) {
    const QByteArray reply = makeReply(state.range(0));
    ReplyingPeer peer(reply);
    const QByteArray request = *AgentProtocol::Request{
        1,
        QStringLiteral("x").repeated(43),
        QStringLiteral("read_file"),
        {}}.encode();
    for (auto _ : state) {
        const auto exchange =
            BridgeConnection(peer.port()).exchange(request, QDeadlineTimer(30000));
        if (!exchange.reply || exchange.reply->size() != reply.size() - 1) {
            state.SkipWithError("the reply did not arrive whole");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}

// Argument: the text's size in bytes.
BENCHMARK(BM_ReassembleReply)
    ->Arg(1024)
    ->Arg(3 * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10);
BENCHMARK(BM_OwnerCheck)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(BM_WholeExchange)
    ->Arg(1024)
    ->Arg(3 * 1024 * 1024)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10);

}  // namespace
}  // namespace zephrilon::bench

// Qt's sockets want an application object.
int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv);
}
