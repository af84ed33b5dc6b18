#include "CanvasTesting.h"

#include <QMap>

#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneEntry.h"

namespace zephrilon::fixtures {

void catalogue(const RuntimeConfig::Drive& drive, const QStringList& paths, qint64 size) {
    Catalog catalog(Catalog::defaultURL());
    QMap<QString, QList<RcloneEntry>> folders;
    for (const QString& path : paths) {
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString parent = slash < 0 ? QString() : path.left(slash);
        if (!parent.isEmpty() && !folders.contains(parent)) {
            folders[QString()].append({parent, parent, -1, {}, {}, true, {}, {}});
        }
        folders[parent].append({path, path.mid(slash + 1), size, {}, {}, false, {}, {}});
    }
    for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder) {
        catalog.reconcile(drive.domainIdentifier, folder.key(), folder.value());
    }
}

CatalogItem catalogFile(const RuntimeConfig::Drive& drive, const QString& name) {
    CatalogItem item;
    item.id = name;
    item.domain = drive.domainIdentifier;
    item.path = name;
    item.name = name;
    item.size = 100;
    return item;
}

}  // namespace zephrilon::fixtures
