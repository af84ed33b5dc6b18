// Crawls: the model's entry into the crawler.

#include <memory>

#include "App/Engine/CrawlService.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

void AppModel::startCrawl(const RuntimeConfig::Drive& drive) {
    // A crawl would walk every drive again through their mounts.
    if (const std::optional<QString> refusal = folderRefusal(drive.domainIdentifier)) {
        setLastError(*refusal);
        return;
    }
    const std::optional<RcloneClient> client = driveClient(drive);
    std::shared_ptr<Catalog> catalog = client ? Catalog::openDefault() : nullptr;
    if (!catalog) {
        setLastError(QStringLiteral("Zephrilon is not ready."));
        return;
    }
    // The catalog's rows carry the hashes the mounted drive's own listings give.
    crawler_->start(drive, client->withContentHashes(), std::move(catalog));
}

}  // namespace zephrilon
