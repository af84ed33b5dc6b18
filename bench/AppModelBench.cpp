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
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <optional>

#include "App/Engine/DaemonController.h"
#include "App/Model/AppModel.h"
#include "BenchHome.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon::bench {
namespace {

constexpr int launchDrives = 10;
constexpr int healthDrives = 100;

RuntimeConfig::Drive drive(int index) {
    const QString name = QStringLiteral("drive%1").arg(index);
    return {QStringLiteral("app.zephrilon.") + name, QStringLiteral("Drive %1").arg(index),
            name + ':', QStringLiteral("alias")};
}

// Ten alias remotes over folders of the temporary HOME, listed in "runtime.json", with
// onboarding complete: what the app finds at its first launch.
void prepareFirstLaunch() {
    QByteArray remotes;
    for (int index = 0; index < launchDrives; ++index) {
        const QString folder = QDir::homePath() + QStringLiteral("/folders/%1").arg(index);
        QDir().mkpath(folder);
        remotes += QStringLiteral("[drive%1]\ntype = alias\nremote = %2\n\n")
                       .arg(index)
                       .arg(folder)
                       .toUtf8();
    }
    Paths::ensurePrivateFolder(DaemonPaths::supportFolder());
    QFile config(DaemonPaths::rcloneConfigURL());
    if (!config.open(QIODevice::WriteOnly) || config.write(remotes) != remotes.size()) {
        throw std::runtime_error("cannot write the drive configuration");
    }
    // The endpoint of an earlier installation; the install picks its own.
    RuntimeConfig runtime{1, {1, QStringLiteral("zephrilon"), QStringLiteral("stale")}, {}};
    for (int index = 0; index < launchDrives; ++index) {
        runtime.drives.append(drive(index));
    }
    runtime.write(*RuntimeConfig::defaultURL());
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
}

bool launched = false;

// The first launch, timed once: the service starts, ten hosts start and mount.
void firstLaunch() {
    if (launched) {
        return;
    }
    prepareFirstLaunch();
    AppModel model;
    QElapsedTimer clock;
    clock.start();
    runToCompletion(model.bootstrap());
    const qint64 elapsed = clock.elapsed();
    launched = true;
    qsizetype ready = 0;
    for (const Health& health : model.health()) {
        ready += health == Health::ready() ? 1 : 0;
    }
    std::printf("first launch: %lld ms (service started, %lld of %d drives ready)\n",
                qlonglong(elapsed), qlonglong(ready), launchDrives);
    if (ready != launchDrives) {
        throw std::runtime_error("the first launch did not bring every drive up");
    }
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
        const RuntimeConfig::Drive listed = drive(1000 + index);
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

void tearDown() {
    try {
        runToCompletion(FileProviderManager::removeAllDomains());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "removing the domains failed: %s\n", error.what());
    }
    try {
        runToCompletion(LaunchAgent(DaemonController::plistName).unregisterAgent());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stopping the service failed: %s\n", error.what());
    }
}

}  // namespace
}  // namespace zephrilon::bench

int main(int argc, char** argv) {
    return zephrilon::bench::runBenchmarks(argc, argv, {}, zephrilon::bench::tearDown);
}
