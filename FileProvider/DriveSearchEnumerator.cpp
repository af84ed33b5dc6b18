/*
 * Answers a search on one drive from the catalog alone, with no listing of the drive. Every call
 * returns a single page capped at the observer's per-page maximum, turning each matching row into
 * a search result. With no catalog the search finishes empty, and a catalog failure finishes with
 * the mapped error instead.
 */
#include "FileProvider/DriveSearchEnumerator.h"

#include "FileProvider/DriveSearchResult.h"
#include "FileProvider/ErrorMapping.h"
#include "Platform/Core/Logging.h"
#include "Shared/Catalog/Catalog.h"

namespace zephrilon {

DriveSearchEnumerator::DriveSearchEnumerator(QString query, QString domain,
                                             std::shared_ptr<Catalog> catalog)
    : query_(std::move(query)), domain_(std::move(domain)), catalog_(std::move(catalog)) {}

void DriveSearchEnumerator::enumerateSearchResults(
    std::shared_ptr<FileProviderSearchObserver> observer, const FileProviderPage&) {
    if (!catalog_) {
        observer->finishEnumerating(std::nullopt);
        return;
    }
    QList<CatalogItem> rows;
    try {
        // The page argument is ignored, so a search always has exactly one page.
        rows = catalog_->search(domain_, query_, observer->maximumNumberOfResultsPerPage());
    } catch (...) {
        observer->finishEnumeratingWithError(
            FileProviderError(ErrorMapping::code(std::current_exception())));
        return;
    }
    QList<FileProviderSearchResult> results;
    results.reserve(rows.size());
    for (const CatalogItem& row : rows) {
        results.append(DriveSearchResult::from(row));
    }
    observer->didEnumerate(results);
    observer->finishEnumerating(std::nullopt);
    qCDebug(lcSearch, "search '%s' matched %lld", qUtf8Printable(query_), qint64(rows.size()));
}

}  // namespace zephrilon
