// Crawls: the model's entry into the crawler.

#include <memory>

#include "App/Engine/CrawlService.h"
#include "App/Model/AppModel.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

void AppModel::startCrawl(const RuntimeConfig::Drive& drive) {
    const auto location = RuntimeConfig::defaultURL();
    const auto config = location ? RuntimeConfig::read(*location) : std::nullopt;
    std::shared_ptr<Catalog> catalog = config ? Catalog::openDefault() : nullptr;
    if (!catalog) {
        setLastError(QStringLiteral("Zephrilon is not ready."));
        return;
    }
    const RcloneClient client(config->endpoint.baseURL(), drive.remote, config->endpoint.user,
                              config->endpoint.token);
    crawler_->start(drive, client, std::move(catalog));
}

}  // namespace zephrilon
