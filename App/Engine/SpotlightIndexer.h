#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "Platform/Desktop/SearchableIndex.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Config/RuntimeConfig.h"

// Makes catalogued files findable in desktop search, without downloading anything: one
// searchable item per catalog row, carrying its name, drive and folder, date and size.
// Errors are SearchableIndexError.
namespace zephrilon::SpotlightIndexer {

// The domain identifier of every item written, and an older one that removals cover too.
inline const QString filesDomain = QStringLiteral("app.zephrilon.files");
inline const QString legacyFilesDomain = QStringLiteral("com.quendravel.zephrilon.files");

// The item's unique identifier: the row's domain, U+0001, then its path.
QString identifier(const QString& domain, const QString& path);
// The domain and path of an identifier: split at the first U+0001, which must be there after
// a non-empty domain; the path may be empty and keeps any later U+0001.
std::optional<std::pair<QString, QString>> decode(const QString& identifier);

// The searchable items of the drive's rows, in row order.
QList<SearchableIndex::Item> items(const QList<CatalogItem>& rows,
                                   const RuntimeConfig::Drive& drive);
// Adds or replaces the items of the rows in the index, in one transaction.
void index(const QList<CatalogItem>& rows, const RuntimeConfig::Drive& drive,
           const QString& indexPath = SearchableIndex::defaultPath());
// Makes the drive's items exactly those of the rows (all of that drive), in one transaction.
void indexDrive(const QList<CatalogItem>& rows, const RuntimeConfig::Drive& drive,
                const QString& indexPath = SearchableIndex::defaultPath());
// Removes the drive's items at `removedPaths`, then adds or replaces those of the rows (all of
// that drive), in one transaction.
void update(const QStringList& removedPaths, const QList<CatalogItem>& rows,
            const RuntimeConfig::Drive& drive,
            const QString& indexPath = SearchableIndex::defaultPath());
// Removes every item of both domain identifiers.
void forgetEverything(const QString& indexPath = SearchableIndex::defaultPath());
// Removes the items of one drive's rows (by the drive's domain identifier).
void forgetDrive(const QString& domain, const QString& indexPath = SearchableIndex::defaultPath());

}  // namespace zephrilon::SpotlightIndexer
