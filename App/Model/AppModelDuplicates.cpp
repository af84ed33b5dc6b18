// The duplicates sheet's service, made from the model's drives.

#include <memory>

#include "App/Engine/DriveClient.h"
#include "App/Engine/DuplicateService.h"
#include "App/Model/AppModel.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon {

std::unique_ptr<DuplicateService> AppModel::makeDuplicateService() const {
    return std::make_unique<DuplicateService>(drives_, driveClient, Catalog::defaultURL());
}

}  // namespace zephrilon
