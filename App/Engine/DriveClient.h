#pragma once

#include <optional>

#include "Shared/Config/RuntimeConfig.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon {

// An rc client for `drive`, from "runtime.json" as it is at the moment of the call: the
// service's address and credentials, and the drive's remote as its fs. None when there is no
// container, or the file is missing, unreadable or does not decode.
std::optional<RcloneClient> driveClient(const RuntimeConfig::Drive& drive);
// The same for the fs `fs`; an empty one for the calls that name no remote.
std::optional<RcloneClient> serviceClient(const QString& fs);

}  // namespace zephrilon
