#include "Platform/FileProvider/FileProviderManager.h"

#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon {

FileProviderManagerError::FileProviderManagerError(QString domain, int code, QString description)
    : std::runtime_error(description.toStdString()), domain_(std::move(domain)), code_(code) {}

std::optional<FileProviderManager> FileProviderManager::manager(const FileProviderDomain& domain) {
    if (!FileProviderRegistry::find(domain.identifier)) {
        return std::nullopt;
    }
    return FileProviderManager(domain);
}

QString FileProviderManager::temporaryDirectory() const {
    const QString path = FileProviderRegistry::temporaryDirectory(domain_.identifier);
    if (path.isEmpty() || !Paths::ensurePrivateFolder(path)) {
        throw FileProviderManagerError(
            FileProviderManagerError::fileErrorDomain, FileProviderManagerError::fileExists,
            QStringLiteral("The temporary folder of %1 cannot be created.")
                .arg(domain_.displayName));
    }
    return path;
}

}  // namespace zephrilon
