#pragma once

#include <QList>
#include <QString>

#include "../Shell/ShellTesting.h"
#include "Platform/Core/Defaults.h"
#include "Shared/Catalog/CatalogItem.h"
#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon::fixtures {

// Lists these file names (a name with "/" goes into that folder, which is listed too) into the
// test HOME's catalog as the top of the drive, as a crawl would, each file `size` bytes.
void catalogue(const RuntimeConfig::Drive& drive, const QStringList& paths, qint64 size = 100);

// Catalogues these files, each of its size, as the whole top folder of the drive.
void catalogueSized(const RuntimeConfig::Drive& drive,
                    const QList<std::pair<QString, qint64>>& files);

// Marks the catalogued file at `path` downloaded, as the drive's host does when it is read,
// and pinned when asked (kept on this computer).
void download(const RuntimeConfig::Drive& drive, const QString& path, bool pinned = false);

// A catalogued file of the drive, as a search hit holds it.
CatalogItem catalogFile(const RuntimeConfig::Drive& drive, const QString& name);

// Adds a drive over each folder, shown under its name, as the add-a-drive sheet adds one: an
// alias remote on the service, its domain registered and mounted. Fails the test on an error.
void addFolderDrives(AppModel& model, const QList<std::pair<QString, QString>>& namesAndFolders);

// One main window's state over a model the test runs for real (as the app entry makes it),
// onboarding stored as done before the settings are read, and a scene to show it in.
struct ShellOver {
    explicit ShellOver(AppModel& model)
        : onboarded((Defaults::setValue(AppSettings::onboardingKey, true), true)), model(model) {}

    bool onboarded;
    AppModel& model;
    AppSettings settings;
    AppStartup startup{model};
    UpdateService updates;
    CanvasViewModel canvas{model, settings, startup, updates};
    AppMenu menu;
    QmlScene scene;
};

}  // namespace zephrilon::fixtures
