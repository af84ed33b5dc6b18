/*
 * Turns catalog rows into desktop-search items and writes them, opening a SearchableIndex at the
 * given path on each call. Every identifier is the row's domain, U+0001 and its path, so one
 * drive's items form a contiguous range. indexDrive and forgetDrive work on that range, while
 * index and update work item by item. All of them build their items through items().
 */
#include "App/Engine/SpotlightIndexer.h"

namespace zephrilon::SpotlightIndexer {

namespace {

const QChar separator(0x0001);
// Files and folders alike carry the generic content type.
const QString genericItemType = QStringLiteral("application/octet-stream");

// A drive's identifiers are the domain, U+0001 and a path: they sort from the domain and U+0001
// up to the domain and U+0002, and nothing of another drive sorts between.
std::pair<QString, QString> rangeOf(const QString& domain) {
    return {domain + separator, domain + QChar(0x0002)};
}

}  // namespace

QString identifier(const QString& domain, const QString& path) {
    return domain + separator + path;
}

std::optional<std::pair<QString, QString>> decode(const QString& identifier) {
    const qsizetype split = identifier.indexOf(separator);
    // A split of 0 is an empty domain and -1 is a missing separator; both give none.
    if (split <= 0) {
        return std::nullopt;
    }
    return std::pair{identifier.left(split), identifier.mid(split + 1)};
}

QList<SearchableIndex::Item> items(const QList<CatalogItem>& rows,
                                   const RuntimeConfig::Drive& drive) {
    QList<SearchableIndex::Item> made;
    made.reserve(rows.size());
    const QString folderPrefix = drive.displayName + QStringLiteral(" \u203A ");
    for (const CatalogItem& row : rows) {
        SearchableIndex::Item item;
        item.uniqueIdentifier = identifier(row.domain, row.path);
        item.domainIdentifier = filesDomain;
        item.title = row.name;
        item.displayName = row.name;
        item.contentDescription =
            row.parentPath.isEmpty() ? drive.displayName : folderPrefix + row.parentPath;
        item.contentModificationDate = row.modified;
        // Folders and rows with a negative size carry no file size.
        if (!row.isDirectory && row.size >= 0) {
            item.fileSize = row.size;
        }
        item.contentType = genericItemType;
        made.append(std::move(item));
    }
    return made;
}

void index(const QList<CatalogItem>& rows, const RuntimeConfig::Drive& drive,
           const QString& indexPath) {
    if (rows.isEmpty()) {
        return;
    }
    SearchableIndex(indexPath).index(items(rows, drive));
}

void indexDrive(const QList<CatalogItem>& rows, const RuntimeConfig::Drive& drive,
                const QString& indexPath) {
    // Runs even with no rows: replacing the drive's range with nothing clears all of its items.
    const auto [from, to] = rangeOf(drive.domainIdentifier);
    SearchableIndex(indexPath).replaceUniqueIdentifiers(from, to, items(rows, drive));
}

void update(const QStringList& removedPaths, const QList<CatalogItem>& rows,
            const RuntimeConfig::Drive& drive, const QString& indexPath) {
    if (removedPaths.isEmpty() && rows.isEmpty()) {
        return;
    }
    QStringList removed;
    removed.reserve(removedPaths.size());
    for (const QString& path : removedPaths) {
        removed.append(identifier(drive.domainIdentifier, path));
    }
    SearchableIndex(indexPath).update(removed, items(rows, drive));
}

void forgetEverything(const QString& indexPath) {
    // Goes by domain identifier rather than by range, so items written under the legacy domain are
    // removed as well.
    SearchableIndex(indexPath).deleteDomainIdentifiers({filesDomain, legacyFilesDomain});
}

void forgetDrive(const QString& domain, const QString& indexPath) {
    const auto [from, to] = rangeOf(domain);
    SearchableIndex(indexPath).deleteUniqueIdentifiers(from, to);
}

}  // namespace zephrilon::SpotlightIndexer
