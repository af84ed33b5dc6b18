// Times what the app asks of a mounted drive's host through the File Provider manager, for
// fuse-vs-rclone-mount.sh. Works in the HOME it is given, like the app.
//
//   host-requests fill <domain> <rows>       catalogs that many rows for the drive (1,000 folders)
//   host-requests signal <domain>            signals the working set; prints the seconds
//   host-requests evict <domain> <count>     evicts up to that many downloaded items one after
//                                            another, clearing their flags; prints the seconds
//   host-requests search <domain> <query> <runs>
//                                            prints the median milliseconds of a search through
//                                            the host and of the same catalog query alone

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "CatalogBenchSupport.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"

using namespace zephrilon;

namespace {

FileProviderManager managerOf(const QString& identifier) {
    FileProviderDomain domain;
    domain.identifier = identifier;
    const auto manager = FileProviderManager::manager(domain);
    if (!manager) {
        throw std::runtime_error("the domain is not registered");
    }
    return *manager;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void fill(const QString& domain, qint64 rows) {
    Catalog catalog(Catalog::defaultURL());
    bench::Generator generator(3);
    constexpr qint64 folders = 1000;
    bench::bulkInsert(catalog, rows, [&](qint64 index) {
        const bool isFolder = index < folders;
        CatalogItem row;
        row.id = generator.id();
        row.domain = domain;
        row.parentPath = isFolder ? QString() : QStringLiteral("Folder %1").arg(index % folders);
        row.name = isFolder ? QStringLiteral("Folder %1").arg(index)
                            : QStringLiteral("%1 %2").arg(generator.name()).arg(index);
        row.path = Catalog::join(row.parentPath, row.name);
        row.isDirectory = isFolder;
        row.size = isFolder ? -1 : generator.size();
        row.modified = generator.time();
        row.anchor = 1;
        return row;
    });
}

int evict(const QString& domain, int count) {
    const FileProviderManager manager = managerOf(domain);
    // One catalog for the whole pass, as the app's freeing of space opens one.
    Catalog catalog(Catalog::defaultURL());
    const QList<CatalogItem> rows = catalog.materializedItems(domain, count);
    QElapsedTimer timer;
    timer.start();
    int evicted = 0;
    for (const CatalogItem& row : rows) {
        try {
            runToCompletion(manager.evictItem(row.id));
            catalog.setMaterialized(false, row.id);
            ++evicted;
        } catch (const std::exception&) {
            // Skipped, as the app skips it.
        }
    }
    std::printf("%.4f\n", double(timer.nsecsElapsed()) / 1e9);
    std::fprintf(stderr, "evicted %d of %lld\n", evicted, qint64(rows.size()));
    return evicted == rows.size() ? 0 : 1;
}

void search(const QString& domain, const QString& query, int runs) {
    FileProviderDomain target;
    target.identifier = domain;
    std::vector<double> host;
    std::vector<double> alone;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto found = runToCompletion(FileProviderManager::search(target, query, 50));
        host.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const auto rows = Catalog(Catalog::defaultURL()).search(domain, query, 50);
        alone.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (found.size() != rows.size()) {
            throw std::runtime_error("the host found another number of items");
        }
    }
    std::printf("%.3f %.3f\n", median(host), median(alone));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString command = arguments.value(1);
    const QString domain = arguments.value(2);
    try {
        if (command == QLatin1String("fill") && arguments.size() == 4) {
            fill(domain, arguments[3].toLongLong());
            return 0;
        }
        if (command == QLatin1String("signal") && arguments.size() == 3) {
            QElapsedTimer timer;
            timer.start();
            runToCompletion(
                managerOf(domain).signalEnumerator(FileProviderItemIdentifier::workingSet));
            std::printf("%.4f\n", double(timer.nsecsElapsed()) / 1e9);
            return 0;
        }
        if (command == QLatin1String("evict") && arguments.size() == 4) {
            return evict(domain, arguments[3].toInt());
        }
        if (command == QLatin1String("search") && arguments.size() == 5) {
            search(domain, arguments[3], arguments[4].toInt());
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "host-requests: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: host-requests fill <domain> <rows> | signal <domain> | "
                 "evict <domain> <count> | search <domain> <query> <runs>\n");
    return 64;
}
