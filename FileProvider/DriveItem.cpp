/*
 * Presents one catalog row, or no row for the drive's root and trash containers, as a file
 * provider item, working every property out of its own copy of the row. The two version strings it
 * reports are built here as well: the content version from size, time and hash, and the metadata
 * version from the row's anchor and name. The static helpers compare a drive entry against a row's
 * content version and check whether an earlier metadata version still fits a row's current name.
 */
#include "FileProvider/DriveItem.h"

#include <charconv>

#include "FileProvider/TrashPaths.h"
#include "Platform/Core/ContentType.h"

namespace zephrilon {

namespace {

using Capability = FileProviderItemCapability;

// Seconds as the shortest fixed-point decimal that reads back as the same double, with ".0"
// added when it has no fractional digits: 1700000000.25, 1700000000.0, -0.001, 0.0. Fixed
// notation keeps every date readable as a plain number (the shortest general form would give
// 1.7e+09 for 1700000000), and a date is never large enough for that to get long.
QByteArray secondsText(double seconds) {
    char buffer[400];  // the longest fixed form of a finite double is about 330 characters
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    // std::to_chars writes no terminator, so the length comes from the end pointer it returns.
    QByteArray text(buffer, qsizetype(result.ptr - buffer));
    if (!text.contains('.')) {
        text += ".0";
    }
    return text;
}

}  // namespace

DriveItem::DriveItem(CatalogItem record, QString parent)
    : record_(std::move(record)), parent_(std::move(parent)) {}

// No row is kept here; that absent row is what makes the other accessors answer as a container.
// The trash flag only changes the identifier and the parent.
DriveItem::DriveItem(Container container, QString displayName)
    : parent_(FileProviderItemIdentifier::rootContainer),
      rootName_(std::move(displayName)),
      isTrashContainer_(container == Container::trash) {}

QString DriveItem::itemIdentifier() const {
    if (isTrashContainer_) {
        return FileProviderItemIdentifier::trashContainer;
    }
    // With no trash flag and no row, the item is the root container.
    return record_ ? record_->id : FileProviderItemIdentifier::rootContainer;
}

QString DriveItem::parentItemIdentifier() const {
    if (isTrashContainer_) {
        return FileProviderItemIdentifier::rootContainer;
    }
    // A trashed row is listed under the trash container whatever parent it was built with, so its
    // stored parent never shows through.
    if (record_ && TrashPaths::contains(record_->path)) {
        return FileProviderItemIdentifier::trashContainer;
    }
    return parent_;
}

QString DriveItem::filename() const {
    if (rootName_) {
        return *rootName_;
    }
    return record_ ? record_->name : QString();
}

QString DriveItem::contentType() const {
    if (isFolder()) {
        return FileProviderContentType::folder;
    }
    // isFolder() is true whenever there is no row, so this dereference only happens when a row is
    // present.
    return ContentType::forFileName(record_->name);
}

bool DriveItem::isFolder() const {
    return !record_ || record_->isDirectory;
}

FileProviderItemCapabilities DriveItem::capabilities() const {
    FileProviderItemCapabilities capabilities{Capability::allowsReading, Capability::allowsWriting};
    if (!record_) {
        return capabilities;
    }
    capabilities |= Capability::allowsReparenting;
    capabilities |= Capability::allowsRenaming;
    capabilities |= Capability::allowsDeleting;
    if (!record_->isDirectory) {
        capabilities |= Capability::allowsTrashing;
    }
    return capabilities;
}

std::optional<qint64> DriveItem::documentSize() const {
    // A negative size on the row means the size is unknown, and no size is reported for it.
    if (!record_ || record_->isDirectory || record_->size < 0) {
        return std::nullopt;
    }
    return record_->size;
}

FileProviderContentPolicy DriveItem::contentPolicy() const {
    // Containers and folders take their policy from above; only files choose between a kept
    // download and a lazy one.
    if (!record_ || record_->isDirectory) {
        return FileProviderContentPolicy::inherited;
    }
    return record_->pinned ? FileProviderContentPolicy::downloadEagerlyAndKeepDownloaded
                           : FileProviderContentPolicy::downloadLazily;
}

std::optional<QDateTime> DriveItem::contentModificationDate() const {
    return record_ ? record_->modified : std::nullopt;
}

std::optional<QDateTime> DriveItem::creationDate() const {
    return contentModificationDate();
}

FileProviderItemVersion DriveItem::itemVersion() const {
    if (!record_) {
        return {QByteArrayLiteral("root"), QByteArrayLiteral("root")};
    }
    // Example: anchor 42 and name "a.txt" give "42-a.txt", so the metadata version changes when
    // either of them changes.
    return {contentVersion(*record_),
            QByteArray::number(record_->anchor) + '-' + record_->name.toUtf8()};
}

bool DriveItem::holdsVersionOf(const RcloneEntry& entry, const CatalogItem& record) {
    // An invalid time counts as none, so it matches a row that has no time.
    const std::optional<QDateTime> time =
        entry.modTime && entry.modTime->isValid() ? entry.modTime : std::nullopt;
    return !entry.isDirectory && !record.isDirectory && entry.size == record.size &&
           time == record.modified && (entry.hash.isEmpty() || entry.hash == record.hash);
}

bool DriveItem::namesRow(const FileProviderItemVersion& version, const QString& name) {
    if (version.metadataVersion.isEmpty()) {
        return true;
    }
    // "<anchor>-<name>": the anchor has no "-" of its own.
    const qsizetype dash = version.metadataVersion.indexOf('-');
    // The split is at the first dash because the anchor holds none, so a name with dashes survives
    // whole: "42-my-file" gives "my-file".
    return dash >= 0 && version.metadataVersion.mid(dash + 1) == name.toUtf8();
}

QByteArray DriveItem::contentVersion(const CatalogItem& record) {
    // Milliseconds become seconds: a size of 12 and a time of 1700000000250 ms give
    // "12-1700000000.25".
    const double seconds =
        record.modified ? double(record.modified->toMSecsSinceEpoch()) / 1000.0 : 0.0;
    QByteArray version = QByteArray::number(record.size) + '-' + secondsText(seconds);
    if (!record.hash.isEmpty()) {
        version += '-' + record.hash.toUtf8();
    }
    return version;
}

}  // namespace zephrilon
