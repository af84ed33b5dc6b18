// The model's start-up and health refresh, against the real service and the drives' hosts,
// in a temporary HOME of its own (secrets in the file store):
//
// - secondLaunch: bootstrap() of a fresh model while the service and ten drives' hosts already
//   run, as when the app starts again (target: under 500 ms). The first launch, which starts
//   the service and ten hosts and mounts ten drives, is timed once before it and printed.
// - refreshHealth: one health refresh with 100 drives registered, "domains.json" included
//   (target: under 10 ms). Their hosts are not started: the refresh only lists the domains.
//
// Needs FUSE (/dev/fuse and fusermount3) and rclone. At the end every domain is removed and the
// service's launch agent unregistered.

#include <benchmark/benchmark.h>
#include <cstdio>

#include "App/Model/AppModel.h"
#include "BenchHome.h"
#include "LaunchedDrives.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon::bench {
namespace {

constexpr int launchedDrives = 10;
constexpr int healthDrives = 100;

bool launched = false;

// The first launch, timed once: the service starts, ten hosts start and mount.
void firstLaunch() {
    if (launched) {
        return;
    }
    const qint64 elapsed = launchDrives(launchedDrives);
    launched = true;
    std::printf("first launch: %lld ms (service started, %d drives ready)\n", qlonglong(elapsed),
                launchedDrives);
}

void secondLaunch(benchmark::State& state) {
    firstLaunch();
    for (auto _ : state) {
        AppModel model;
        runToCompletion(model.bootstrap());
        benchmark::DoNotOptimize(model.health());
    }
}

void refreshHealth(benchmark::State& state) {
    // The domains the refresh lists, as the File Provider layer keeps them; nothing mounted.
    const QList<FileProviderRegistry::Entry> before = FileProviderRegistry::read();
    QList<FileProviderRegistry::Entry> entries;
    QList<RuntimeConfig::Drive> drives;
    for (int index = 0; index < healthDrives; ++index) {
        const RuntimeConfig::Drive listed = benchDrive(1000 + index);
        drives.append(listed);
        FileProviderDomain domain;
        domain.identifier = listed.domainIdentifier;
        domain.displayName = listed.displayName;
        entries.append({domain, FileProviderRegistry::mountPointFor(domain.identifier,
                                                                    domain.displayName, entries)});
    }
    FileProviderRegistry::write(entries);
    AppModel model;
    model.setDrives(drives);
    for (auto _ : state) {
        runToCompletion(model.refreshHealth());
    }
    FileProviderRegistry::write(before);
}

BENCHMARK(refreshHealth)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->Repetitions(10)
    ->ReportAggregatesOnly();
BENCHMARK(secondLaunch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(4)
    ->ReportAggregatesOnly();

}  // namespace
}  // namespace zephrilon::bench

int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv, {}, zephrilon::bench::stopDrives);
}
