#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFlags>
#include <QString>
#include <memory>
#include <optional>

namespace zephrilon {

// The names of the three containers every domain has; any other identifier names an item of
// the extension's own choosing.
namespace FileProviderItemIdentifier {
inline const QString rootContainer = QStringLiteral("NSFileProviderRootContainerItemIdentifier");
inline const QString trashContainer = QStringLiteral("NSFileProviderTrashContainerItemIdentifier");
inline const QString workingSet = QStringLiteral("NSFileProviderWorkingSetContainerItemIdentifier");
}  // namespace FileProviderItemIdentifier

// What may be done with an item; the bits are those the callers know.
enum class FileProviderItemCapability : quint32 {
    allowsReading = 1,
    allowsWriting = 2,
    allowsReparenting = 4,
    allowsRenaming = 8,
    allowsTrashing = 16,
    allowsDeleting = 32,
    allowsEvicting = 64,
    allowsExcludingFromSync = 128,
};
Q_DECLARE_FLAGS(FileProviderItemCapabilities, FileProviderItemCapability)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileProviderItemCapabilities)

enum class FileProviderContentPolicy : int {
    inherited = 0,
    downloadLazily = 1,
    downloadLazilyAndEvictOnRemoteUpdate = 2,
    downloadEagerlyAndKeepDownloaded = 3,
};

// Two opaque versions: the content version changes when the bytes do, the metadata version
// when anything else about the item does.
struct FileProviderItemVersion {
    QByteArray contentVersion;
    QByteArray metadataVersion;

    bool operator==(const FileProviderItemVersion&) const = default;
};

// Content types are MIME type names.
namespace FileProviderContentType {
inline const QString folder = QStringLiteral("inode/directory");
inline const QString data = QStringLiteral("application/octet-stream");
}  // namespace FileProviderContentType

// A file or folder as an extension presents it. Immutable once made.
class FileProviderItem {
public:
    virtual ~FileProviderItem() = default;

    virtual QString itemIdentifier() const = 0;
    virtual QString parentItemIdentifier() const = 0;
    virtual QString filename() const = 0;
    virtual QString contentType() const = 0;
    virtual FileProviderItemCapabilities capabilities() const = 0;
    // Absent for folders and when the size is unknown.
    virtual std::optional<qint64> documentSize() const = 0;
    virtual FileProviderContentPolicy contentPolicy() const = 0;
    virtual std::optional<QDateTime> contentModificationDate() const = 0;
    virtual std::optional<QDateTime> creationDate() const = 0;
    virtual FileProviderItemVersion itemVersion() const = 0;

    // Whether the content type is a folder's; an item that knows its kind without working out
    // its content type says so directly.
    virtual bool isFolder() const { return contentType() == FileProviderContentType::folder; }
};

using FileProviderItemPointer = std::shared_ptr<const FileProviderItem>;

// The fields of an item a modification changes.
enum class FileProviderItemField : quint32 {
    contents = 1,
    filename = 2,
    parentItemIdentifier = 4,
    contentModificationDate = 8,
};
Q_DECLARE_FLAGS(FileProviderItemFields, FileProviderItemField)
Q_DECLARE_OPERATORS_FOR_FLAGS(FileProviderItemFields)

// An item as a caller describes it when it asks for one to be made or changed: where it goes,
// its name and its kind, for a change the identifier of the item changed, and the modification
// time it is to have. Nothing else of it is read.
class FileProviderItemTemplate final : public FileProviderItem {
public:
    FileProviderItemTemplate(QString identifier, QString parentIdentifier, QString filename,
                             QString contentType,
                             std::optional<QDateTime> contentModificationDate = std::nullopt)
        : identifier_(std::move(identifier)),
          parent_(std::move(parentIdentifier)),
          filename_(std::move(filename)),
          contentType_(std::move(contentType)),
          modified_(std::move(contentModificationDate)) {}

    QString itemIdentifier() const override { return identifier_; }
    QString parentItemIdentifier() const override { return parent_; }
    QString filename() const override { return filename_; }
    QString contentType() const override { return contentType_; }
    FileProviderItemCapabilities capabilities() const override { return {}; }
    std::optional<qint64> documentSize() const override { return std::nullopt; }
    FileProviderContentPolicy contentPolicy() const override {
        return FileProviderContentPolicy::inherited;
    }
    std::optional<QDateTime> contentModificationDate() const override { return modified_; }
    std::optional<QDateTime> creationDate() const override { return std::nullopt; }
    FileProviderItemVersion itemVersion() const override { return {}; }

private:
    QString identifier_;
    QString parent_;
    QString filename_;
    QString contentType_;
    std::optional<QDateTime> modified_;
};

}  // namespace zephrilon
