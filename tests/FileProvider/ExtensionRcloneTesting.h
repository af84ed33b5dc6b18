#pragma once

// The fixture of the extension's tests against a real rclone service: the drive is the
// service's "local:" remote, so a test changes the drive by changing files in its folder.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "ExtensionTesting.h"
#include "FileProvider/FileProviderExtension.h"
#include "Shared/Catalog/Catalog.h"
#include "support/RcloneService.h"

namespace zephrilon::fixtures {

class ExtensionRcloneTest : public ::testing::Test {
protected:
    void SetUp() override {
        removeCatalog();
        writeRuntimeConfig(service.port(), service.user(), service.password());
        registerDomain();
        catalog = std::make_unique<Catalog>(Catalog::defaultURL());
        extension = std::make_unique<FileProviderExtension>(localDomain);
    }

    QString local(const QString& path) const { return service.localFolder() + '/' + path; }

    // Puts a file on the drive, with the folders it needs.
    void put(const QString& path, const QByteArray& bytes = "x") {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(local(path)).absolutePath()));
        QFile file(local(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    void removeFromDrive(const QString& path) {
        ASSERT_TRUE(QDir(local(path)).removeRecursively());
    }

    // The id of the live row at `path`, empty when there is none.
    QString idOf(const QString& path) {
        const auto row = catalog->item(localDomain.identifier, path);
        return row ? row->id : QString();
    }

    // One page of the container's items.
    ItemPage list(const QString& container,
                  const FileProviderPage& page = FileProviderInitialPage::sortedByName) {
        return enumerateItems(*extension->enumerator(container), page);
    }

    // Enumerates the root and the folders on the way to `path`, as opening them would.
    void open(const QString& path = QString()) {
        QString folder;
        ASSERT_EQ(list(FileProviderItemIdentifier::rootContainer).error, std::nullopt);
        for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
            folder = Catalog::join(folder, name);
            ASSERT_EQ(list(idOf(folder)).error, std::nullopt) << folder.toStdString();
        }
    }

    RcloneService service;
    std::unique_ptr<Catalog> catalog;
    std::unique_ptr<FileProviderExtension> extension;
};

}  // namespace zephrilon::fixtures
