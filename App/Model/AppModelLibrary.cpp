// Library: questions answered from the catalog, freeing space, and handing over to the file
// manager.

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Logging.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/Keychain.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/AppGroup.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon {

namespace {

// The most rows one call of freeUpSpace turns back into placeholders, the largest first.
constexpr int evictionBatch = 10000;

// Settings pages the app would open; the desktop has none of them.
const QString extensionsPane = QStringLiteral("login-items-extensions");
const QString extensionsFallbackPane = QStringLiteral("extensions");

// Whether a file and the folder that holds it keep other accounts out: neither grants the group
// or others anything. A file that does not exist (or no path at all) holds nothing to read.
bool keepsOthersOut(const QString& path) {
    if (path.isEmpty()) {
        return true;
    }
    for (const QString& checked : {path, QFileInfo(path).absolutePath()}) {
        struct stat status {};
        if (::stat(QFile::encodeName(checked).constData(), &status) != 0) {
            continue;
        }
        if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            return false;
        }
    }
    return true;
}

bool isEncrypted(const QString& configPath) {
    QFile file(configPath);
    return file.open(QIODevice::ReadOnly) &&
           QString::fromUtf8(file.readAll()).startsWith(QStringLiteral("# Encrypted"));
}

}  // namespace

QList<AppModel::SearchHit> AppModel::search(const QString& query, int limitPerDrive) const {
    Catalog* const catalog = sharedCatalog();
    return catalog ? search(*catalog, drives_, query, limitPerDrive) : QList<SearchHit>();
}

QList<AppModel::SearchHit> AppModel::search(Catalog& catalog,
                                            const QList<RuntimeConfig::Drive>& drives,
                                            const QString& query, int limitPerDrive) {
    QList<SearchHit> hits;
    // All drives in one read, which reads the name index once; should it fail, each drive is
    // searched on its own, so that only a drive whose query fails gives no hits.
    QList<QString> domains;
    for (const RuntimeConfig::Drive& drive : drives) {
        domains.append(drive.domainIdentifier);
    }
    QList<QList<CatalogItem>> rows;
    try {
        rows = catalog.search(domains, query, limitPerDrive);
    } catch (const std::exception& error) {
        qCWarning(lcSearch, "search failed across the drives: %s", error.what());
        for (const QString& domain : std::as_const(domains)) {
            try {
                rows.append(catalog.search(domain, query, limitPerDrive));
            } catch (const std::exception& driveError) {
                qCWarning(lcSearch, "search failed for a drive: %s", driveError.what());
                rows.append(QList<CatalogItem>());
            }
        }
    }
    for (qsizetype index = 0; index < drives.size(); ++index) {
        for (CatalogItem& row : rows[index]) {
            hits.append({std::move(row), drives[index]});
        }
    }
    return hits;
}

AppModel::DiskUsage AppModel::diskUsage() const {
    DiskUsage usage;
    Catalog* const catalog = sharedCatalog();
    if (!catalog) {
        return usage;
    }
    QHash<QString, qint64> bytes;
    try {
        bytes = catalog->materializedBytes();
    } catch (const std::exception&) {
        // Counts as nothing downloaded.
    }
    for (const RuntimeConfig::Drive& drive : drives_) {
        usage.byDrive.insert(drive.domainIdentifier, bytes.value(drive.domainIdentifier));
    }
    for (const qint64 driveBytes : std::as_const(bytes)) {
        usage.total += driveBytes;
    }
    return usage;
}

QList<CatalogItem> AppModel::largestDownloads(const RuntimeConfig::Drive& drive, int limit) const {
    Catalog* const catalog = sharedCatalog();
    if (!catalog) {
        return {};
    }
    try {
        return catalog->materializedItems(drive.domainIdentifier, limit);
    } catch (const std::exception&) {
        return {};
    }
}

QCoro::Task<void> AppModel::freeUpSpace(RuntimeConfig::Drive drive) {
    setBusy(true);
    const auto manager = FileProviderManager::manager(driveDomain(drive));
    const auto catalog = manager ? Catalog::openDefault() : nullptr;
    if (catalog) {
        // The flag writes need not wait for the disk one by one: a power cut can lose the last
        // of them (a crash of the app loses none), and such a row only shows as downloaded
        // until a later eviction finds nothing to drop and clears it.
        catalog->deferDurability();
        QList<CatalogItem> rows;
        try {
            rows = catalog->materializedItems(drive.domainIdentifier, evictionBatch);
        } catch (const std::exception&) {
            // Nothing to free that can be known.
        }
        qint64 freed = 0;
        for (const CatalogItem& row : std::as_const(rows)) {
            if (row.pinned) {
                continue;
            }
            bool evicted = false;
            try {
                // The catalog id is the item's identifier in the domain.
                co_await manager->evictItem(row.id);
                evicted = true;
            } catch (const std::exception&) {
                qCDebug(lcModel, "could not evict %s", qUtf8Printable(row.name));
            }
            if (!evicted) {
                continue;
            }
            try {
                catalog->setMaterialized(false, row.id);
            } catch (const std::exception&) {
                // The row shows as downloaded until the next eviction; its content is gone.
            }
            ++freed;
        }
        qCInfo(lcModel, "freed %lld item(s) for %s", freed, qUtf8Printable(drive.displayName));
    }
    setBusy(false);
}

QCoro::Task<std::optional<QUrl>> AppModel::userVisibleURL(RuntimeConfig::Drive drive) {
    const auto manager = FileProviderManager::manager(driveDomain(drive));
    if (!manager) {
        co_return std::nullopt;
    }
    std::optional<QUrl> url;
    try {
        url = QUrl::fromLocalFile(
            co_await manager->userVisibleURL(FileProviderItemIdentifier::rootContainer));
    } catch (const std::exception&) {
        // Not known: the caller falls back to the folder of all drives.
    }
    co_return url;
}

void AppModel::revealInFinder(const RuntimeConfig::Drive& drive, bool asked) {
    [](QPointer<AppModel> self, RuntimeConfig::Drive drive, bool asked) -> QCoro::Task<void> {
        const QUrl folder = (co_await userVisibleURL(std::move(drive)))
                                .value_or(QUrl::fromLocalFile(Paths::cloudStorage()));
        if (!Workspace::open(folder) && asked && self) {
            self->setLastError(
                QStringLiteral("No file manager is set up to open folders. The drive's files "
                               "are in %1.")
                    .arg(QDir::toNativeSeparators(folder.toLocalFile())));
        }
    }(QPointer(this), drive, asked);
}

QList<AppModel::StoredItem> AppModel::storedItems() const {
    QList<StoredItem> items;

    const QString config = DaemonPaths::rcloneConfigURL();
    const bool encrypted = isEncrypted(config);
    QString keptKey = QStringLiteral(
        "Encrypted. The key that opens this file is held in your login keyring "
        "and is written nowhere on disk.");
    if (encrypted && Keychain::usesFileStore()) {
        // No keyring answers on this machine: the key lies in the secrets folder.
        keptKey = QStringLiteral(
            "Encrypted. The key that opens this file is kept in a file only this account can "
            "read.");
    }
    items.append(
        {QStringLiteral("Your cloud passwords and sign-ins"),
         encrypted ? keptKey
                   : QStringLiteral("Not yet encrypted \u2014 this happens when the first "
                                    "drive is added."),
         config, encrypted ? QStringLiteral("Encrypted") : QStringLiteral("Add a drive to encrypt"),
         encrypted, QFileInfo::exists(config), QUrl::fromLocalFile(config)});

    // The catalog and the service's password are protected by their modes alone.
    const auto protection = [](const QString& path) {
        const bool kept = keepsOthersOut(path);
        return std::pair(kept ? QStringLiteral("This account only")
                              : QStringLiteral("Readable by other accounts on this computer"),
                         kept);
    };

    const auto container = AppGroup::containerURL();
    const QString catalog = Catalog::defaultURL();
    const auto [catalogProtection, catalogKept] = protection(catalog);
    items.append({QStringLiteral("A list of your file names"),
                  QStringLiteral("Names, sizes and dates, so folders open instantly. No file "
                                 "contents. Deleting a drive removes its entries."),
                  container ? catalog : QStringLiteral("\u2014"), catalogProtection, catalogKept,
                  container && QFileInfo::exists(catalog),
                  container ? std::optional(QUrl::fromLocalFile(catalog)) : std::nullopt});

    const QString environment = DaemonPaths::environmentURL();
    const auto [environmentProtection, environmentKept] = protection(environment);
    items.append({QStringLiteral("A key for the local transfer service"),
                  QStringLiteral("Lets Zephrilon talk to its own background service on this "
                                 "computer. It grants nothing outside this machine."),
                  environment, environmentProtection, environmentKept,
                  QFileInfo::exists(environment), QUrl::fromLocalFile(environment)});

    items.append({QStringLiteral("Downloaded files"),
                  QStringLiteral("Only the files you have opened, kept by the system so they "
                                 "open again instantly. \u201CFree up space\u201D turns them back "
                                 "into placeholders."),
                  QStringLiteral("~/CloudStorage"), QStringLiteral("This account only"), true, true,
                  QUrl::fromLocalFile(Paths::cloudStorage())});
    return items;
}

std::optional<QString> AppModel::daemonEndpointDescription() const {
    const auto config = RuntimeConfig::readDefault();
    if (!config) {
        return std::nullopt;
    }
    return QStringLiteral("127.0.0.1:") + QString::number(config->endpoint.port);
}

void AppModel::openExtensionSettings() const {
    if (!Workspace::openSettings(extensionsPane)) {
        Workspace::openSettings(extensionsFallbackPane);
    }
}

void AppModel::openLoginItemsSettings() const {
    Workspace::openSettings(extensionsPane);
}

}  // namespace zephrilon
