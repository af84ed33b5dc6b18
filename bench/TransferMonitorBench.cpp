// One sampling pass of the transfer monitor over 50 drives (target: under 1 ms a sample).
//
// - idle: the kit's own progress objects of 50 domains with no host behind them (zeros and
//   finished), as on a machine where nothing transfers; nothing is published.
// - transferring: every drive downloading and uploading, the counts moving before every
//   sample, so each sample builds 100 activities and publishes them to a connected receiver.

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

#include "App/Engine/TransferMonitor.h"
#include "BenchHome.h"
#include "Platform/Core/Progress.h"
#include "Platform/FileProvider/FileProviderProgressFeed.h"

namespace zephrilon::bench {
namespace {

constexpr int driveCount = 50;

QList<RuntimeConfig::Drive> drives() {
    QList<RuntimeConfig::Drive> list;
    for (int index = 0; index < driveCount; ++index) {
        const QString name = QStringLiteral("drive%1").arg(index);
        list.append({QStringLiteral("app.zephrilon.") + name, QStringLiteral("Drive %1").arg(index),
                     name + ':', QStringLiteral("drive")});
    }
    return list;
}

void idle(benchmark::State& state) {
    TransferMonitor monitor([](const RuntimeConfig::Drive& drive) {
        return std::optional(TransferMonitor::Progresses{
            FileProviderProgressFeed::progress(drive.domainIdentifier,
                                               ProgressFileOperationKind::downloading),
            FileProviderProgressFeed::progress(drive.domainIdentifier,
                                               ProgressFileOperationKind::uploading)});
    });
    const QList<RuntimeConfig::Drive> list = drives();
    monitor.start(list);
    for (auto _ : state) {
        monitor.sample(list);
    }
    monitor.stop();
}
BENCHMARK(idle)->Unit(benchmark::kMicrosecond);

void transferring(benchmark::State& state) {
    std::vector<std::shared_ptr<Progress>> progresses;
    TransferMonitor monitor([&](const RuntimeConfig::Drive&) {
        progresses.push_back(std::make_shared<Progress>(1'000'000));
        progresses.push_back(std::make_shared<Progress>(1'000'000));
        return std::optional(
            TransferMonitor::Progresses{progresses[progresses.size() - 2], progresses.back()});
    });
    qint64 published = 0;
    QObject::connect(&monitor, &TransferMonitor::activitiesChanged,
                     [&] { published += monitor.activities().size(); });
    const QList<RuntimeConfig::Drive> list = drives();
    monitor.start(list);
    qint64 completed = 0;
    for (auto _ : state) {
        ++completed;
        for (const auto& progress : progresses) {
            progress->setCompletedUnitCount(completed);
            progress->setFileTotalCount(3);
        }
        monitor.sample(list);
    }
    monitor.stop();
    benchmark::DoNotOptimize(published);
}
BENCHMARK(transferring)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zephrilon::bench

int main(int argc, char** argv) {
    // The kit's progress objects live under the application; a HOME of its own keeps their
    // look-ups away from the user's drives.
    return zephrilon::bench::runBenchmarks(argc, argv);
}
