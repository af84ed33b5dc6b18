#pragma once

#include "Platform/FileProvider/FileProviderDomain.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon {

// The domain every File Provider call of the app uses for a drive, built afresh for each call:
// the drive's domain identifier and display name, with trash syncing on. String search is the
// kit's default: the hosts always answer it.
FileProviderDomain driveDomain(const RuntimeConfig::Drive& drive);

}  // namespace zephrilon
