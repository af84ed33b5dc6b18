#pragma once

#include <QDateTime>
#include <QUuid>

#include "Platform/FileProvider/FileProviderItem.h"

namespace zephrilon {

// A file made in the mount that the drive does not have yet: it is created there at its first
// upload. Until then it stands under an identifier of its own, its size is that of its staged
// content, and its time the moment it was made (until it is written to, or given a time).
class LocalItem final : public FileProviderItem {
public:
    LocalItem(QString parentIdentifier, QString filename)
        : identifier_(localPrefix() + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          parent_(std::move(parentIdentifier)),
          filename_(std::move(filename)),
          made_(QDateTime::currentDateTimeUtc()) {}

    // Whether the identifier is one of these: made by this host, never a drive's.
    static bool isLocal(const QString& identifier) { return identifier.startsWith(localPrefix()); }

    QString itemIdentifier() const override { return identifier_; }
    QString parentItemIdentifier() const override { return parent_; }
    QString filename() const override { return filename_; }
    QString contentType() const override { return FileProviderContentType::data; }
    FileProviderItemCapabilities capabilities() const override {
        using Capability = FileProviderItemCapability;
        return {Capability::allowsReading,     Capability::allowsWriting,
                Capability::allowsReparenting, Capability::allowsRenaming,
                Capability::allowsTrashing,    Capability::allowsDeleting};
    }
    std::optional<qint64> documentSize() const override { return 0; }
    FileProviderContentPolicy contentPolicy() const override {
        return FileProviderContentPolicy::downloadLazily;
    }
    std::optional<QDateTime> contentModificationDate() const override { return made_; }
    std::optional<QDateTime> creationDate() const override { return made_; }
    FileProviderItemVersion itemVersion() const override { return {}; }

private:
    static QString localPrefix() { return QStringLiteral("local:"); }

    QString identifier_;
    QString parent_;
    QString filename_;
    QDateTime made_;
};

}  // namespace zephrilon
