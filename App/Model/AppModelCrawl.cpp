// Crawls: the model's entry into the crawler.

#include <exception>
#include <memory>

#include "App/Engine/CrawlService.h"
#include "App/Model/AppModel.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

void AppModel::startCrawl(const RuntimeConfig::Drive& drive) {
    const QString notReady = QStringLiteral("Zephrilon is not ready.");
    const auto location = RuntimeConfig::defaultURL();
    const auto config = location ? RuntimeConfig::read(*location) : std::nullopt;
    const QString catalogPath = Catalog::defaultURL();
    if (!config || catalogPath.isEmpty()) {
        setLastError(notReady);
        return;
    }
    std::shared_ptr<Catalog> catalog;
    try {
        catalog = std::make_shared<Catalog>(catalogPath);
    } catch (const std::exception&) {
        setLastError(notReady);
        return;
    }
    const RcloneClient client(config->endpoint.baseURL(), drive.remote, config->endpoint.user,
                              config->endpoint.token);
    crawler_->start(drive, client, std::move(catalog));
}

}  // namespace zephrilon
