#pragma once

#include <gtest/gtest.h>
#include <QList>
#include <QString>

#include "App/Model/AppModel.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Config/RuntimeConfig.h"
#include "support/OpenedURLs.h"
#include "support/RcloneService.h"

namespace zephrilon::fixtures {

// Two drives over the test service: "Local" on the "local:" alias and "Memory" on "mem:".
RuntimeConfig::Drive aliasDrive();
RuntimeConfig::Drive memoryDrive();

// Writes "runtime.json" naming the service on `port` with these credentials and drives.
void writeRuntime(int port, const QString& user, const QString& password,
                  const QList<RuntimeConfig::Drive>& drives = {});

// For tests of the model against a real rclone service: an empty data folder, the service,
// "runtime.json" naming it, and a model.
class ServiceModelTest : public testing::Test {
protected:
    void SetUp() override;

    // Lists the drive's top folder through the service into the container's catalog and
    // returns the row named `name`.
    CatalogItem catalogued(const RuntimeConfig::Drive& drive, const QString& name);
    void writeRuntime(const QList<RuntimeConfig::Drive>& drives = {}) const;

    RcloneService service_;
    AppModel model_;
};

}  // namespace zephrilon::fixtures
