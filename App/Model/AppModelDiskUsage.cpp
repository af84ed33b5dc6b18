// How much of each drive is downloaded, from the catalog.

#include <exception>

#include "App/Model/AppModel.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon {

namespace {

// Any exception the catalog throws while summing counts as zero bytes, so one failing domain
// spoils neither the other drives nor the total.
qint64 materializedBytes(Catalog& catalog, const std::optional<QString>& domain) {
    try {
        return catalog.materializedBytes(domain);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

// An empty catalog path, or a catalog that cannot be opened, gives an empty DiskUsage; otherwise
// the total is asked with no domain, then each drive by its domain identifier.
AppModel::DiskUsage AppModel::diskUsage() const {
    const QString path = Catalog::defaultURL();
    if (path.isEmpty()) {
        return {};
    }
    std::optional<Catalog> catalog;
    try {
        catalog.emplace(path);
    } catch (const std::exception&) {
        return {};
    }
    DiskUsage usage;
    usage.total = materializedBytes(*catalog, std::nullopt);
    for (const RuntimeConfig::Drive& drive : drives_) {
        usage.byDrive.insert(drive.domainIdentifier,
                             materializedBytes(*catalog, drive.domainIdentifier));
    }
    return usage;
}

}  // namespace zephrilon
