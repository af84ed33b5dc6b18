/*
 * Holds the featured backend list and their display names in function-local statics built on first
 * use, and maps rclone's spaced spellings of two backends to the compact names the tables use.
 * title() and kindName() both put the name through canonicalName first, then fall back to plainer
 * names.
 */
#include "Shared/Rclone/FeaturedBackend.h"

#include "Shared/Rclone/Provider.h"

namespace zephrilon::FeaturedBackend {

const QStringList& names() {
    static const QStringList names{
        QStringLiteral("s3"),        QStringLiteral("b2"),
        QStringLiteral("sftp"),      QStringLiteral("webdav"),
        QStringLiteral("drive"),     QStringLiteral("dropbox"),
        QStringLiteral("onedrive"),  QStringLiteral("googlecloudstorage"),
        QStringLiteral("azureblob"), QStringLiteral("mega"),
        QStringLiteral("pcloud"),    QStringLiteral("box"),
    };
    return names;
}

const QMap<QString, QString>& friendlyNames() {
    static const QMap<QString, QString> friendly{
        {QStringLiteral("s3"), QStringLiteral("Amazon S3 or compatible")},
        {QStringLiteral("b2"), QStringLiteral("Backblaze B2")},
        {QStringLiteral("sftp"), QStringLiteral("SFTP or SSH server")},
        {QStringLiteral("webdav"), QStringLiteral("WebDAV")},
        {QStringLiteral("drive"), QStringLiteral("Google Drive")},
        {QStringLiteral("dropbox"), QStringLiteral("Dropbox")},
        {QStringLiteral("onedrive"), QStringLiteral("Microsoft OneDrive")},
        {QStringLiteral("googlecloudstorage"), QStringLiteral("Google Cloud Storage")},
        {QStringLiteral("azureblob"), QStringLiteral("Azure Blob Storage")},
        {QStringLiteral("mega"), QStringLiteral("MEGA")},
        {QStringLiteral("pcloud"), QStringLiteral("pCloud")},
        {QStringLiteral("box"), QStringLiteral("Box")},
    };
    return friendly;
}

QString title(const Provider& provider) {
    // Example: a provider named "google cloud storage" gets "Google Cloud Storage"; a provider
    // named "ftp" is not featured, so its own description is shown.
    return friendlyNames().value(canonicalName(provider.name), provider.description);
}

QString kindName(const QString& backend) {
    static const QMap<QString, QString> local{
        {QStringLiteral("local"), QStringLiteral("Local Disk")},
        {QStringLiteral("alias"), QStringLiteral("Alias for an existing remote")},
    };
    const QString canonical = canonicalName(backend);
    // The order is friendly name, then the local table, then the name as given rather than its
    // canonical form. So "alias" gives "Alias for an existing remote", "crypt" stays "crypt", and
    // "google photos" stays "google photos".
    return friendlyNames().value(canonical, local.value(canonical, backend));
}

QString canonicalName(const QString& name) {
    // Matches are exact and case-sensitive, so "Google Photos" comes back unchanged.
    if (name == QLatin1String("google cloud storage")) {
        return QStringLiteral("googlecloudstorage");
    }
    if (name == QLatin1String("google photos")) {
        return QStringLiteral("googlephotos");
    }
    return name;
}

}  // namespace zephrilon::FeaturedBackend
