#pragma once

#include "Platform/FileProvider/FileProviderEnumerator.h"
#include "Shared/Catalog/CatalogItem.h"

namespace zephrilon::DriveSearchResult {

// One search match made from the catalog row it names: the same identifier, name, dates,
// size and content type as the row's DriveItem, and no last-used date.
FileProviderSearchResult from(const CatalogItem& record);

}  // namespace zephrilon::DriveSearchResult
