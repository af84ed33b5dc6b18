// Finding duplicates: a scan of the catalog of four drives of 250,000 rows each, the catalog
// query and the grouping apart, and the grouping of 1,000,000 candidates.

#include <benchmark/benchmark.h>
#include <vector>

#include "App/Engine/DuplicateFinder.h"
#include "App/Engine/DuplicateService.h"
#include "CatalogBenchSupport.h"

namespace zephrilon::bench {
namespace {

QList<RuntimeConfig::Drive> fourDrives() {
    QList<RuntimeConfig::Drive> drives;
    for (int index = 0; index < 4; ++index) {
        drives.append({QStringLiteral("app.zephrilon.drive%1").arg(index),
                       QStringLiteral("Drive %1").arg(index), QStringLiteral("drive%1:").arg(index),
                       QStringLiteral("alias")});
    }
    return drives;
}

QList<QString> domainsOf(const QList<RuntimeConfig::Drive>& drives) {
    QList<QString> domains;
    for (const RuntimeConfig::Drive& drive : drives) {
        domains.append(drive.domainIdentifier);
    }
    return domains;
}

// The whole scan: the catalog opened, queried, its rows turned into candidates and grouped.
void scan(benchmark::State& state) {
    DuplicateService service(
        fourDrives(), [](const RuntimeConfig::Drive&) { return std::optional<RcloneClient>(); },
        fourDriveCatalog());
    for (auto _ : state) {
        service.scan();
    }
    state.counters["groups"] = double(service.groups().size());
}

// The scan's catalog query alone.
void query(benchmark::State& state) {
    Catalog catalog(fourDriveCatalog());
    const QList<QString> domains = domainsOf(fourDrives());
    for (auto _ : state) {
        const auto rows = catalog.duplicateCandidates(domains, DuplicateService::minimumSize);
        state.counters["candidates"] = double(rows.size());
    }
}

// The scan's grouping alone, of the candidates the query gives.
void grouping(benchmark::State& state) {
    QList<DuplicateCandidate> candidates;
    for (const CatalogItem& row :
         Catalog(fourDriveCatalog())
             .duplicateCandidates(domainsOf(fourDrives()), DuplicateService::minimumSize)) {
        candidates.append(
            {row.domain, row.domain, row.path, row.name, row.size, row.modified, std::nullopt});
    }
    for (auto _ : state) {
        const auto groups = DuplicateFinder::groups(candidates, DuplicateService::minimumSize);
        state.counters["groups"] = double(groups.size());
    }
}

// 1,000,000 candidates on four drives: 400,000 files with one to four copies each (a fifth of
// the copies with the name in upper case), the copies of a file scattered over the list. Each
// candidate's texts are made in list order, as a scan makes them from the catalog's rows.
const QList<DuplicateCandidate>& millionCandidates() {
    static const QList<DuplicateCandidate> made = [] {
        constexpr qsizetype count = 1'000'000;
        Generator generator(3);
        struct File {
            QString name;
            qint64 size;
        };
        std::vector<File> files;
        std::vector<qsizetype> copies;  // a file's position, once per copy
        while (qsizetype(copies.size()) < count) {
            files.push_back({generator.name() + u' ' + generator.word(),
                             65'536 + generator.size() % (qint64(1) << 30)});
            for (int copy = generator.below(4); copy >= 0 && qsizetype(copies.size()) < count;
                 --copy) {
                copies.push_back(qsizetype(files.size()) - 1);
            }
        }
        for (size_t index = copies.size() - 1; index > 0; --index) {
            std::swap(copies[index], copies[size_t(generator.below(int(index + 1)))]);
        }
        QList<DuplicateCandidate> candidates;
        candidates.reserve(count);
        for (const qsizetype position : copies) {
            const File& file = files[size_t(position)];
            const int drive = generator.below(4);
            const QString name = generator.below(5) == 0
                                     ? file.name.toUpper()
                                     : QString(file.name.constData(), file.name.size());
            candidates.append({QStringLiteral("app.zephrilon.drive%1").arg(drive),
                               QStringLiteral("Drive %1").arg(drive),
                               QStringLiteral("Folder %1/%2").arg(position).arg(name), name,
                               file.size, generator.time(), std::nullopt});
        }
        return candidates;
    }();
    return made;
}

void groupsOfMillion(benchmark::State& state) {
    const QList<DuplicateCandidate>& candidates = millionCandidates();
    for (auto _ : state) {
        const auto groups = DuplicateFinder::groups(candidates, DuplicateService::minimumSize);
        state.counters["groups"] = double(groups.size());
    }
}

}  // namespace

BENCHMARK(scan)->Name("scan/1000000 rows in 4 drives")->Apply(standardSettings);
BENCHMARK(query)->Name("scan/1000000 rows in 4 drives/the query")->Apply(standardSettings);
BENCHMARK(grouping)->Name("scan/1000000 rows in 4 drives/the grouping")->Apply(standardSettings);
BENCHMARK(groupsOfMillion)
    ->Name("DuplicateFinder::groups/1000000 candidates")
    ->Apply(standardSettings);

}  // namespace zephrilon::bench

BENCHMARK_MAIN();
