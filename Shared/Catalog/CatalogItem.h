#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace zephrilon {

// One row of the catalog's `item` table: a file or folder seen on a drive.
struct CatalogItem {
    QString id;          // upper-case UUID, kept across updates and renames
    QString domain;      // the drive's domain identifier
    QString path;        // drive-relative, no leading slash; "" is the root
    QString parentPath;  // "" for items at the root
    QString name;
    bool isDirectory = false;
    qint64 size = 0;                    // negative when the provider reports none
    std::optional<QDateTime> modified;  // UTC, millisecond precision
    bool materialized = false;
    bool pinned = false;
    bool deleted = false;  // tombstone
    qint64 anchor = 0;
    // The content's hash as the drive's listing gives it ("md5:9e10…"); empty when it gives
    // none. A file whose row a rename took over, where hashes could not show the content to be
    // the same, holds "renamed:<anchor>" here instead: content of its own, never the former one.
    QString hash;

    bool operator==(const CatalogItem&) const = default;
};

// What an answer over many rows weighs before it lists a few: a row without its texts, which
// `Catalog::item(id)` gives whole.
struct CatalogItemBrief {
    QString id;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;
};

}  // namespace zephrilon
