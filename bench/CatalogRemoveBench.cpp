// Forgetting a removed drive of 250,250 catalogued rows (a folder of 250 folders of 1,000 files,
// beside a second drive of as many): Catalog::removeDomain as the model runs it, and, for
// scale, Catalog::markDeletedTree of the drive's folder, which tombstones as many rows.

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QFile>

#include "CatalogBenchSupport.h"

namespace zephrilon::bench {
namespace {

const QString removed = QStringLiteral("app.zephrilon.removed");
const QString kept = QStringLiteral("app.zephrilon.kept");
const QString top = QStringLiteral("Top");
constexpr int folders = 250;
constexpr int filesPerFolder = 1'000;
constexpr qint64 rowsPerDrive = 1 + folders + qint64(folders) * filesPerFolder;

// The catalog every iteration starts from, built once and closed (its log checkpointed).
const QString& templateCatalog() {
    static const QString path = [] {
        const QString file = scratchFolder() + QStringLiteral("/two-drives.sqlite");
        Catalog catalog(file);
        Generator generator(5);
        bulkInsert(catalog, 2 * rowsPerDrive, [&](qint64 index) {
            const QString& domain = index < rowsPerDrive ? removed : kept;
            const qint64 at = index % rowsPerDrive;
            if (at == 0) {
                return makeRow(generator, domain, QString(), top, true, 1);
            }
            if (at <= folders) {
                return makeRow(generator, domain, top, QStringLiteral("Folder %1").arg(at), true,
                               2);
            }
            const qint64 file = at - folders - 1;
            const QString folder =
                top + QStringLiteral("/Folder %1").arg(1 + file / filesPerFolder);
            return makeRow(generator, domain, folder,
                           QStringLiteral("%1 %2").arg(generator.name()).arg(file), false, 3);
        });
        return file;
    }();
    return path;
}

// A fresh copy of the template for one iteration.
QString freshCopy() {
    const QString path = scratchFolder() + QStringLiteral("/work.sqlite");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(path + QLatin1String(suffix));
    }
    QFile::copy(templateCatalog(), path);
    return path;
}

void removeOnCallingThread(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy();
        state.ResumeTiming();
        Catalog(path).removeDomain(removed);
    }
}

void markTreeDeleted(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy();
        state.ResumeTiming();
        Catalog(path).markDeletedTree(removed, top);
    }
}

}  // namespace

BENCHMARK(removeOnCallingThread)
    ->Name("forget a drive/250250 rows/removeDomain")
    ->Apply(standardSettings);
BENCHMARK(markTreeDeleted)
    ->Name("forget a drive/250250 rows/markDeletedTree of its folder")
    ->Apply(standardSettings);

}  // namespace zephrilon::bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
