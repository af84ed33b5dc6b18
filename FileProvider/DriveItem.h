#pragma once

#include <optional>

#include "Platform/FileProvider/FileProviderItem.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Rclone/RcloneEntry.h"

namespace zephrilon {

// A file or folder of a drive as the extension presents it: a view over one catalog row, or
// over none for the drive's two containers (its root and its trash). Every property is
// computed from the row it keeps a copy of; later catalog changes do not reach it.
class DriveItem final : public FileProviderItem {
public:
    enum class Container { root, trash };

    // A catalog row, inside the folder named by `parent`.
    DriveItem(CatalogItem record, QString parent);
    // The root (shown as the drive's display name) or the trash ("Trash"); both sit in the root.
    DriveItem(Container container, QString displayName);

    // The row, absent for the containers. The host finds a trashed item's path here.
    const std::optional<CatalogItem>& record() const { return record_; }

    QString itemIdentifier() const override;
    // The stored parent, except that the trash container is the parent of every row in the
    // trash folder, however deep it lies.
    QString parentItemIdentifier() const override;
    QString filename() const override;
    QString contentType() const override;
    // From the row's kind, without the file name's content type.
    bool isFolder() const override;
    // Containers 3 (read, write); folders 47 (also reparent, rename, delete); files 63 (also
    // trash).
    FileProviderItemCapabilities capabilities() const override;
    std::optional<qint64> documentSize() const override;
    FileProviderContentPolicy contentPolicy() const override;
    std::optional<QDateTime> contentModificationDate() const override;
    std::optional<QDateTime> creationDate() const override;
    // Containers "root"/"root"; a row: contentVersion() and "<anchor>-<name>".
    FileProviderItemVersion itemVersion() const override;

    // The row's size, "-", and its modification time in seconds since 1970 as the shortest
    // decimal that reads back as the same double, always with a fractional part ("12-5.0",
    // "12-1700000000.25"); a row without a time counts as 0 ("0-0.0"); then, where the row has
    // a hash, "-" and the hash ("12-5.0-md5:9e10…"). Changes whenever the size, the time or the
    // hash does.
    static QByteArray contentVersion(const CatalogItem& record);
    // Whether the file the drive reports (`entry`) is of the row's content version, as the row
    // would have it once the entry were recorded: the same size and time, and the same hash
    // where the drive gives one.
    static bool holdsVersionOf(const RcloneEntry& entry, const CatalogItem& record);
    // Whether `version`, one an item of this kind reported, was reported for a row named
    // `name`: a row that has another name now (the drive's item behind it was renamed, or a
    // listing gave the row to another file) is no longer the item the version's holder saw. A
    // version without metadata names every row.
    static bool namesRow(const FileProviderItemVersion& version, const QString& name);

private:
    std::optional<CatalogItem> record_;
    QString parent_;
    std::optional<QString> rootName_;
    bool isTrashContainer_ = false;
};

}  // namespace zephrilon
