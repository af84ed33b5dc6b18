#include "App/Engine/DriveClient.h"

namespace zephrilon {

std::optional<RcloneClient> driveClient(const RuntimeConfig::Drive& drive) {
    const std::optional<QString> path = RuntimeConfig::defaultURL();
    if (!path) {
        return std::nullopt;
    }
    const std::optional<RuntimeConfig> config = RuntimeConfig::read(*path);
    if (!config) {
        return std::nullopt;
    }
    return RcloneClient(config->endpoint.baseURL(), drive.remote, config->endpoint.user,
                        config->endpoint.token);
}

}  // namespace zephrilon
