// read_file through the app's agent bridge against a real rclone service, beside a bare
// RcloneClient download of the same file in the same run. The model and its bridge run on an
// event loop of their own thread, as on the app's main thread; the benchmark's thread is the
// client, with one connection per request as the MCP server makes them:
// - read_file of a small (1 KB) catalogued text file, and the bare download of it (target:
//   within 3× of the bare download);
// - read_file of a 3 MiB text file end to end, with its throughput.
// The files are catalogued as downloaded, so the reads do not run down the transfer budget.
// Everything lives in a temporary HOME; the service is stopped by its pid at the end.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFile>
#include <QThread>
#include <future>
#include <memory>

#include "App/Agent/AgentServer.h"
#include "App/Model/AppModel.h"
#include "BenchHome.h"
#include "BridgeThread.h"
#include "LoopbackSupport.h"
#include "Platform/Core/Async.h"
#include "Shared/Agent/AgentEndpoint.h"
#include "Shared/Agent/AgentProtocol.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/RcloneService.h"

namespace zephrilon::bench {
namespace {

const QString smallFile = QStringLiteral("small.txt");
const QString bigFile = QStringLiteral("big.txt");
constexpr qint64 bigSize = 3 * 1024 * 1024;

const RuntimeConfig::Drive drive{QStringLiteral("app.zephrilon.local"), QStringLiteral("Local"),
                                 QStringLiteral("local:"), QStringLiteral("alias")};

std::unique_ptr<fixtures::RcloneService> service;

// The two files in the service's folder, "runtime.json" naming it, and both catalogued as
// downloaded.
void prepare() {
    service = std::make_unique<fixtures::RcloneService>();
    const auto write = [](const QString& name, const QByteArray& content) {
        QFile file(service->localFolder() + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            throw std::runtime_error("cannot write a test file");
        }
    };
    write(smallFile, QByteArray(1000, 's'));
    QByteArray big;
    while (big.size() < bigSize) {
        big += "A line of text for the assistant to read, with a little Unicode: é ü ☕.\n";
    }
    big.truncate(bigSize);
    write(bigFile, big);
    RuntimeConfig config;
    config.endpoint = {service->port(), service->user(), service->password()};
    config.drives = {drive};
    config.write(*RuntimeConfig::defaultURL());
    const RcloneClient client(service->baseURL(), drive.remote, service->user(),
                              service->password());
    Catalog catalog(Catalog::defaultURL());
    catalog.reconcile(drive.domainIdentifier, QString(), runToCompletion(client.list(QString())));
    for (const QString& name : {smallFile, bigFile}) {
        catalog.setMaterialized(true, catalog.item(drive.domainIdentifier, name)->id);
    }
}

// The model and its bridge on a thread of their own.

std::unique_ptr<BridgeThread> runningBridge;

BridgeThread& bridge() {
    if (!runningBridge) {
        runningBridge = std::make_unique<BridgeThread>([](AppModel& model) {
            model.setDrives({drive});
            AgentPermissions permissions;
            permissions.isEnabled = true;
            permissions.setLevel(AgentPermissions::Level::read, drive.domainIdentifier);
            model.setAgentPermissions(permissions);
        });
    }
    return *runningBridge;
}

// One read_file request on a connection of its own; false unless it succeeds.
bool readOverBridge(const QString& path) {
    AgentProtocol::Request request;
    request.version = 1;
    request.token = bridge().endpoint().token;
    request.tool = QStringLiteral("read_file");
    request.arguments.insert(QStringLiteral("drive"), AnyCodable(QStringLiteral("Local")));
    request.arguments.insert(QStringLiteral("path"), AnyCodable(path));
    request.arguments.insert(QStringLiteral("max_bytes"), AnyCodable(QVariant(bigSize)));
    const int socket = connectToLoopback(quint16(bridge().endpoint().port));
    bool succeeded = sendAll(socket, *request.encode());
    QByteArray reply;
    char chunk[65536];
    while (succeeded) {
        const ssize_t count = ::recv(socket, chunk, sizeof chunk, 0);
        if (count <= 0) {
            succeeded = false;
            break;
        }
        reply.append(chunk, count);
        if (reply.endsWith('\n')) {
            succeeded = reply.contains("\"ok\":true");
            break;
        }
    }
    ::close(socket);
    return succeeded;
}

void BM_ReadSmallOverBridge(benchmark::State& state) {
    for (auto _ : state) {
        if (!readOverBridge(smallFile)) {
            state.SkipWithError("read_file failed");
            break;
        }
    }
}

// What read_file does at its core, with nothing around it: the ranged download of the file
// into memory, up to the default limit and one byte.
void BM_BareDownload(benchmark::State& state) {
    const RcloneClient client(service->baseURL(), drive.remote, service->user(),
                              service->password());
    for (auto _ : state) {
        const QByteArray bytes =
            runToCompletion(client.download(smallFile, RcloneClient::ByteRange{0, 1'048'576 + 1}))
                .bytes;
        if (bytes.size() != 1000) {
            state.SkipWithError("download failed");
            break;
        }
    }
}

void BM_ReadBigOverBridge(benchmark::State& state) {
    for (auto _ : state) {
        if (!readOverBridge(bigFile)) {
            state.SkipWithError("read_file failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bigSize);
}

void settings(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_ReadSmallOverBridge)->Name("read_file/1 KB over the bridge")->Apply(settings);
BENCHMARK(BM_BareDownload)->Name("bare download/1 KB")->Apply(settings);
BENCHMARK(BM_ReadBigOverBridge)->Name("read_file/3 MiB over the bridge")->Apply(settings);

}  // namespace zephrilon::bench

int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv, zephrilon::bench::prepare, [] {
        zephrilon::bench::runningBridge.reset();
        zephrilon::bench::service.reset();
    });
}
