// Request framing on the agent bridge: a request of just under 1 MiB (a file's text for
// "write_file"), written in 128 KiB pieces over a real loopback connection, reassembled and
// decoded. Beside it, for where the time goes, the reassembly of the same pieces from memory
// and the decoding alone. Each runs over two contents (see `Content`).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <QList>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "App/Agent/AgentFrameReader.h"
#include "LoopbackSupport.h"
#include "Shared/Agent/AgentProtocol.h"

namespace zephrilon::bench {
namespace {

constexpr qsizetype pieceSize = 128 * 1024;

// The text of the file: prose with a line feed and a quoted word per line, or, for the escapes a
// file may be dense with, Windows paths, tabs and quotes (six escapes in 75 characters).
enum Content { prose = 0, denseEscapes = 1 };

QString line(int content) {
    return content == prose
               ? QStringLiteral(
                     "Quarterly figures for \"Northwind\" \u2014 revenue rose on the year.\n")
               : QStringLiteral(
                     "Quarterly figures \"Northwind\" \u2014 see C:\\reports\\q3.txt\tand "
                     "{notes}.\n");
}

// A "write_file" request whose content fills it to just under 1 MiB.
QByteArray makeRequest(int content) {
    // The line's size as JSON text, escapes included; room is left for the other members.
    QByteArray lineJson;
    AnyCodable(line(content)).writeJson(lineJson);
    const qsizetype lines = (AgentFrameReader::maximumFrameSize - 256) / (lineJson.size() - 2);
    AgentProtocol::Request request{
        1, QStringLiteral("x").repeated(43), QStringLiteral("write_file"), {}};
    request.arguments.insert(QStringLiteral("drive"), AnyCodable(QStringLiteral("Work")));
    request.arguments.insert(QStringLiteral("path"), AnyCodable(QStringLiteral("q3.txt")));
    request.arguments.insert(QStringLiteral("content"), AnyCodable(line(content).repeated(lines)));
    const QByteArray encoded = *request.encode();
    if (encoded.size() > AgentFrameReader::maximumFrameSize) {
        throw std::logic_error("the request is over the frame limit");
    }
    return encoded;
}

const QByteArray& request(int content) {
    static const QByteArray requests[] = {makeRequest(prose), makeRequest(denseEscapes)};
    return requests[content];
}

QList<QByteArray> pieces(int content) {
    QList<QByteArray> result;
    for (qsizetype from = 0; from < request(content).size(); from += pieceSize) {
        result.append(request(content).mid(from, pieceSize));
    }
    return result;
}

void BM_FrameAndDecodeOverLoopback(benchmark::State& state) {
    LoopbackPair pair;
    const QList<QByteArray> written = pieces(int(state.range(0)));
    std::atomic<bool> stop = false;
    // The peer writes the request again and again, one piece per write.
    std::thread peer([&] {
        while (!stop) {
            for (const QByteArray& piece : written) {
                if (!sendAll(pair.writer, piece)) {
                    return;
                }
            }
        }
    });
    AgentFrameReader reader;
    QByteArray buffer(pieceSize, Qt::Uninitialized);
    QList<AgentFrameReader::Frame> frames;
    double receives = 0;
    for (auto _ : state) {
        while (frames.isEmpty()) {
            const ssize_t count = ::recv(pair.reader, buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                state.SkipWithError("the connection closed");
                break;
            }
            ++receives;
            frames = reader.read(QByteArrayView(buffer.constData(), count));
        }
        if (frames.isEmpty()) {
            break;
        }
        const auto decoded = AgentProtocol::Request::decode(frames.takeFirst().bytes);
        benchmark::DoNotOptimize(decoded);
    }
    stop = true;
    // Wakes the peer from a write that waits for room.
    ::shutdown(pair.writer, SHUT_RDWR);
    peer.join();
    state.SetBytesProcessed(state.iterations() * request(int(state.range(0))).size());
    state.counters["receives"] = benchmark::Counter(receives, benchmark::Counter::kAvgIterations);
}

void BM_FrameFromMemory(benchmark::State& state) {
    const QList<QByteArray> written = pieces(int(state.range(0)));
    AgentFrameReader reader;
    for (auto _ : state) {
        for (const QByteArray& piece : written) {
            benchmark::DoNotOptimize(reader.read(piece));
        }
    }
    state.SetBytesProcessed(state.iterations() * request(int(state.range(0))).size());
}

void BM_DecodeOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(AgentProtocol::Request::decode(request(int(state.range(0)))));
    }
    state.SetBytesProcessed(state.iterations() * request(int(state.range(0))).size());
}

// Argument: the content, 0 prose, 1 dense escapes.
BENCHMARK(BM_FrameAndDecodeOverLoopback)
    ->Arg(prose)
    ->Arg(denseEscapes)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10);
BENCHMARK(BM_FrameFromMemory)
    ->Arg(prose)
    ->Arg(denseEscapes)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10);
BENCHMARK(BM_DecodeOnly)
    ->Arg(prose)
    ->Arg(denseEscapes)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10);

}  // namespace
}  // namespace zephrilon::bench

BENCHMARK_MAIN();
