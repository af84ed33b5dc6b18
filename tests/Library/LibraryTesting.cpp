/*
 * Shared fixtures for the library tests. A GUI application factory is registered at static
 * initialization so the clipboard and workspace work offscreen. Helpers describe two sample drives
 * and write the runtime file naming a service. ServiceModelTest starts each test with an empty
 * data folder, a live rclone service, a runtime file pointing at it and a model, and can list a
 * drive through that service into the catalog.
 */
#include "LibraryTesting.h"

#include <QDir>
#include <QGuiApplication>

#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/TestApplication.h"

namespace zephrilon::fixtures {

namespace {

// The clipboard and the workspace need the GUI application; it runs offscreen.
std::unique_ptr<QCoreApplication> makeGuiApplication(int& argc, char** argv) {
    prepareOffscreenGui();
    return std::make_unique<QGuiApplication>(argc, argv);
}

// Registration happens when this constant is initialized, so tests linking this file get the GUI
// application without calling anything.
[[maybe_unused]] const bool guiApplication = setApplicationFactory(&makeGuiApplication);

}  // namespace

RuntimeConfig::Drive aliasDrive() {
    return {QStringLiteral("app.zephrilon.local"), QStringLiteral("Local"),
            QStringLiteral("local:"), QStringLiteral("alias")};
}

RuntimeConfig::Drive memoryDrive() {
    return {QStringLiteral("app.zephrilon.memory"), QStringLiteral("Memory"),
            QStringLiteral("mem:"), QStringLiteral("memory")};
}

void writeRuntime(int port, const QString& user, const QString& password,
                  const QList<RuntimeConfig::Drive>& drives) {
    // Writes layout version 1 with the port and credentials to the default runtime path. The
    // dereference assumes that path resolves.
    RuntimeConfig{1, {port, user, password}, drives}.write(*RuntimeConfig::defaultURL());
}

void ServiceModelTest::SetUp() {
    // A run of the whole executable shares one HOME: each test starts from an empty data folder.
    QDir(Paths::dataHome()).removeRecursively();
    // Starts with no drives, so the model can already reach the service before a test names any.
    writeRuntime();
}

void ServiceModelTest::writeRuntime(const QList<RuntimeConfig::Drive>& drives) const {
    fixtures::writeRuntime(service_.port(), service_.user(), service_.password(), drives);
}

CatalogItem ServiceModelTest::catalogued(const RuntimeConfig::Drive& drive, const QString& name) {
    // Lists the drive's top folder with the service's own credentials and waits for the result. A
    // missing row records a failure but returns an empty CatalogItem, so the test keeps running.
    const RcloneClient client(service_.baseURL(), drive.remote, service_.user(),
                              service_.password());
    Catalog catalog(Catalog::defaultURL());
    catalog.reconcile(drive.domainIdentifier, QString(), runToCompletion(client.list(QString())));
    const auto row = catalog.item(drive.domainIdentifier, name);
    EXPECT_TRUE(row) << name.toStdString();
    return row.value_or(CatalogItem{});
}

}  // namespace zephrilon::fixtures
