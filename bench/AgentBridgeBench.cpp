// "drive_status" through the app's agent bridge over real loopback connections. The model has
// 10 drives, half of them shared, and a catalog of 100 rows per drive (half downloaded); it runs
// with its bridge on an event loop of its own thread, as on the app's main thread, while the
// benchmark's thread is the client:
// - BM_StatusNewConnection: a new connection per request, as the MCP server makes them: connect,
//   the bridge's check of who owns the connection, the request, the reply, close.
// - BM_StatusKeptConnection: every request on one open connection.
// - BM_AuditWrite: recording one entry in a full activity log (200 entries) and rewriting its
//   file, the share of each request above that goes to the audit.
// - BM_DiskUsage: the downloaded bytes of the 10 drives from the catalog, the other part of
//   the tool's own work.
// Everything lives in a temporary HOME.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QThread>
#include <QUuid>
#include <ctime>
#include <future>
#include <memory>

#include "App/Agent/AgentServer.h"
#include "App/Model/AppModel.h"
#include "BenchHome.h"
#include "BridgeThread.h"
#include "LoopbackSupport.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "Shared/Agent/AgentProtocol.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon::bench {
namespace {

constexpr int driveCount = 10;
constexpr int rowsPerDrive = 100;

QList<RuntimeConfig::Drive> drives() {
    QList<RuntimeConfig::Drive> result;
    for (int i = 0; i < driveCount; ++i) {
        const QString name = QStringLiteral("drive%1").arg(i);
        result.append({QStringLiteral("app.zephrilon.") + name, QStringLiteral("Drive %1").arg(i),
                       name + ':', i % 2 == 0 ? QStringLiteral("drive") : QStringLiteral("s3")});
    }
    return result;
}

void fillCatalog() {
    Catalog catalog(Catalog::defaultURL());
    for (const RuntimeConfig::Drive& drive : drives()) {
        QList<RcloneEntry> entries;
        for (int row = 0; row < rowsPerDrive; ++row) {
            const QString name = QStringLiteral("file%1.txt").arg(row);
            entries.append(
                {name, name, 1000 + row, std::nullopt, std::nullopt, false, std::nullopt, {}});
        }
        catalog.reconcile(drive.domainIdentifier, QString(), entries);
        for (int row = 0; row < rowsPerDrive; row += 2) {
            catalog.setMaterialized(true,
                                    catalog.item(drive.domainIdentifier, entries[row].path)->id);
        }
    }
}

AgentAuditEntry sampleEntry() {
    return {
        QUuid::createUuid(), QDateTime::currentDateTimeUtc(),      QStringLiteral("drive_status"),
        std::nullopt,        QStringLiteral("listed 10 drive(s)"), true};
}

// The model and its bridge on a thread of their own.

// Made by the first benchmark that needs it, ended before the application object.
std::unique_ptr<BridgeThread> runningBridge;

BridgeThread& bridge() {
    if (!runningBridge) {
        runningBridge = std::make_unique<BridgeThread>([](AppModel& model) {
            model.setDrives(drives());
            AgentPermissions permissions;
            permissions.isEnabled = true;
            for (int i = 0; i < driveCount; i += 2) {
                permissions.setLevel(AgentPermissions::Level::read, drives()[i].domainIdentifier);
            }
            model.setAgentPermissions(permissions);
            // A full log, so each request's audit rewrites 200 entries.
            for (int i = 0; i < AgentAuditLog::capacity; ++i) {
                model.recordAudit(sampleEntry());
            }
        });
    }
    return *runningBridge;
}

QByteArray statusRequest() {
    return *AgentProtocol::Request{1, bridge().endpoint().token, QStringLiteral("drive_status"), {}}
                .encode();
}

// The processor time of the whole process (the bridge's thread and the client), in
// microseconds: on a busy machine the wall-clock time also counts waiting for a core.
double processMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// Reads one reply up to its line feed; false when the connection ends first or it is no
// success.
bool readReply(int socket, QByteArray& buffer) {
    buffer.clear();
    char chunk[16384];
    for (;;) {
        const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0) {
            return false;
        }
        buffer.append(chunk, count);
        if (buffer.endsWith('\n')) {
            return buffer.startsWith("{") && buffer.contains("\"ok\":true");
        }
    }
}

void BM_StatusNewConnection(benchmark::State& state) {
    const QByteArray request = statusRequest();
    const quint16 port = quint16(bridge().endpoint().port);
    QByteArray reply;
    const double processBefore = processMicroseconds();
    for (auto _ : state) {
        const int socket = connectToLoopback(port);
        const bool answered = sendAll(socket, request) && readReply(socket, reply);
        ::close(socket);
        if (!answered) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.counters["reply_bytes"] = double(reply.size());
    state.counters["process_cpu_us"] = benchmark::Counter(processMicroseconds() - processBefore,
                                                          benchmark::Counter::kAvgIterations);
}

void BM_StatusKeptConnection(benchmark::State& state) {
    const QByteArray request = statusRequest();
    const int socket = connectToLoopback(quint16(bridge().endpoint().port));
    QByteArray reply;
    const double processBefore = processMicroseconds();
    for (auto _ : state) {
        if (!sendAll(socket, request) || !readReply(socket, reply)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.counters["process_cpu_us"] = benchmark::Counter(processMicroseconds() - processBefore,
                                                          benchmark::Counter::kAvgIterations);
    ::close(socket);
}

void BM_AuditWrite(benchmark::State& state) {
    AppModel model;
    for (int i = 0; i < AgentAuditLog::capacity; ++i) {
        model.recordAudit(sampleEntry());
    }
    const AgentAuditEntry entry = sampleEntry();
    for (auto _ : state) {
        model.recordAudit(entry);
    }
}

void BM_DiskUsage(benchmark::State& state) {
    AppModel model;
    model.setDrives(drives());
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.diskUsage());
    }
}

BENCHMARK(BM_StatusNewConnection)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(BM_StatusKeptConnection)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(BM_AuditWrite)->Unit(benchmark::kMicrosecond)->Repetitions(10);
BENCHMARK(BM_DiskUsage)->Unit(benchmark::kMicrosecond)->Repetitions(10);

}  // namespace
}  // namespace zephrilon::bench

int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv, zephrilon::bench::fillCatalog,
                                           [] { zephrilon::bench::runningBridge.reset(); });
}
