/*
 * Builds a drive's File Provider domain from its identifier and display name, with trash syncing
 * on.
 */
#include "App/Engine/DriveDomain.h"

namespace zephrilon {

FileProviderDomain driveDomain(const RuntimeConfig::Drive& drive) {
    FileProviderDomain domain;
    domain.identifier = drive.domainIdentifier;
    domain.displayName = drive.displayName;
    domain.supportsSyncingTrash = true;
    return domain;
}

}  // namespace zephrilon
