/*
 * Builds rc clients from "runtime.json"; driveClient only hands the drive's remote to
 * serviceClient as its fs.
 */
#include "App/Engine/DriveClient.h"

namespace zephrilon {

std::optional<RcloneClient> driveClient(const RuntimeConfig::Drive& drive) {
    return serviceClient(drive.remote);
}

std::optional<RcloneClient> serviceClient(const QString& fs) {
    // Read anew on every call, so a changed endpoint or token applies from the next client on.
    const std::optional<RuntimeConfig> config = RuntimeConfig::readDefault();
    if (!config) {
        return std::nullopt;
    }
    return RcloneClient(config->endpoint.baseURL(), fs, config->endpoint.user,
                        config->endpoint.token);
}

}  // namespace zephrilon
