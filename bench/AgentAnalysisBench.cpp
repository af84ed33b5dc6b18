// The assistant's catalogue analysis over four drives of 250,000 rows each, beside the duplicate
// candidate query it builds on, in the same run. Each iteration opens the catalog afresh, as a tool
// does for every request. All of it runs on the app's main thread, so each figure is also how long
// one request blocks it.

#include <benchmark/benchmark.h>

#include "App/Agent/AgentAnalysis.h"
#include "CatalogBenchSupport.h"

namespace zephrilon::bench {
namespace {

// The shared four-drive catalog: a tenth of its files are copies of one another across the
// drives, so the analysis has real groups to build.
const QString& catalogPath() {
    static const QString path = fourDriveCatalog();
    return path;
}

QList<RuntimeConfig::Drive> drives() {
    QList<RuntimeConfig::Drive> made;
    for (int index = 0; index < 4; ++index) {
        made.append({QStringLiteral("app.zephrilon.drive%1").arg(index),
                     QStringLiteral("Drive %1").arg(index), QStringLiteral("drive%1:").arg(index),
                     QStringLiteral("s3")});
    }
    return made;
}

void duplicateCandidatesAlone(benchmark::State& state) {
    QList<QString> domains;
    for (const RuntimeConfig::Drive& drive : drives()) {
        domains.append(drive.domainIdentifier);
    }
    for (auto _ : state) {
        Catalog catalog(catalogPath());
        state.counters["candidates"] = double(catalog.duplicateCandidates(domains, 65'536).size());
    }
}

void findDuplicates(benchmark::State& state) {
    for (auto _ : state) {
        Catalog catalog(catalogPath());
        const auto found = AgentAnalysis::findDuplicates(catalog, drives(), 65'536, 25);
        state.counters["groups"] = double(found.groups.size());
    }
}

void proposeCleanup(benchmark::State& state) {
    const auto cutOff = AgentAnalysis::staleCutOff(QDateTime::currentDateTime(), 365);
    for (auto _ : state) {
        Catalog catalog(catalogPath());
        const auto proposal = AgentAnalysis::cleanup(catalog, drives(), cutOff, 10'485'760);
        state.counters["groups"] = double(proposal.groups);
        state.counters["stale"] = double(proposal.staleFiles);
    }
}

// What the window-based answers read: each drive's 20,000 newest rows.
void windowsAlone(benchmark::State& state) {
    for (auto _ : state) {
        Catalog catalog(catalogPath());
        for (const RuntimeConfig::Drive& drive : drives()) {
            benchmark::DoNotOptimize(
                catalog.allItems(drive.domainIdentifier, AgentAnalysis::driveWindow));
        }
    }
}

void briefsAlone(benchmark::State& state) {
    for (auto _ : state) {
        Catalog catalog(catalogPath());
        for (const RuntimeConfig::Drive& drive : drives()) {
            benchmark::DoNotOptimize(
                catalog.allBriefs(drive.domainIdentifier, AgentAnalysis::driveWindow));
        }
    }
}

void storageSummary(benchmark::State& state) {
    for (auto _ : state) {
        Catalog catalog(catalogPath());
        QVariantList rows;
        for (const RuntimeConfig::Drive& drive : drives()) {
            rows.append(AgentAnalysis::storageRow(catalog, drive, 10));
        }
        benchmark::DoNotOptimize(rows);
    }
}

void recentChanges(benchmark::State& state) {
    for (auto _ : state) {
        Catalog catalog(catalogPath());
        benchmark::DoNotOptimize(AgentAnalysis::recentRows(catalog, drives(), 25));
    }
}

}  // namespace

BENCHMARK(duplicateCandidatesAlone)
    ->Name("duplicateCandidates alone/4 drives of 250000 rows")
    ->Apply(standardSettings);
BENCHMARK(findDuplicates)->Name("find_duplicates/4 drives of 250000 rows")->Apply(standardSettings);
BENCHMARK(proposeCleanup)->Name("propose_cleanup/4 drives of 250000 rows")->Apply(standardSettings);
BENCHMARK(windowsAlone)
    ->Name("allItems alone/4 drives, 20000-row windows")
    ->Apply(standardSettings);
BENCHMARK(briefsAlone)->Name("allBriefs alone/4 drives")->Apply(standardSettings);
BENCHMARK(storageSummary)
    ->Name("storage_summary/4 drives, 20000-row windows")
    ->Apply(standardSettings);
BENCHMARK(recentChanges)
    ->Name("recent_changes/4 drives, 20000-row windows")
    ->Apply(standardSettings);

}  // namespace zephrilon::bench

BENCHMARK_MAIN();
