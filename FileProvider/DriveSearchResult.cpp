#include "FileProvider/DriveSearchResult.h"

#include "FileProvider/DriveItem.h"

namespace zephrilon::DriveSearchResult {

FileProviderSearchResult from(const CatalogItem& record) {
    // A search result answers nothing about its parent, so the item's parent is left empty.
    const DriveItem item(record, QString());
    FileProviderSearchResult result;
    result.itemIdentifier = item.itemIdentifier();
    result.filename = item.filename();
    result.creationDate = item.creationDate();
    result.contentModificationDate = item.contentModificationDate();
    result.documentSize = item.documentSize();
    result.contentType = item.contentType();
    return result;
}

}  // namespace zephrilon::DriveSearchResult
