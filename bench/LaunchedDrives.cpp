/*
 * Sets up, in the benchmark's HOME, what a later launch of the app finds, and tears it down again.
 * launchDrives writes one rclone alias remote per drive, a runtime config listing those drives,
 * and the onboarding flag. It then times one model bootstrap and requires every drive's health to
 * be ready. stopDrives undoes the domains and the launch agent, printing failures instead of
 * throwing.
 */
#include "LaunchedDrives.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <stdexcept>

#include "App/Engine/DaemonController.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon::bench {

// For index 2 this gives domain "app.zephrilon.drive2", title "Drive 2" and remote "drive2:",
// which names the "[drive2]" section launchDrives writes.
RuntimeConfig::Drive benchDrive(int index) {
    const QString name = QStringLiteral("drive%1").arg(index);
    return {QStringLiteral("app.zephrilon.") + name, QStringLiteral("Drive %1").arg(index),
            name + ':', QStringLiteral("alias")};
}

qint64 launchDrives(int count) {
    QByteArray remotes;
    for (int index = 0; index < count; ++index) {
        const QString folder = QDir::homePath() + QStringLiteral("/folders/%1").arg(index);
        QDir().mkpath(folder);
        // For index 0 the section reads "[drive0]", "type = alias", "remote = <home>/folders/0",
        // and a blank line separates it from the next.
        remotes += QStringLiteral("[drive%1]\ntype = alias\nremote = %2\n\n")
                       .arg(index)
                       .arg(folder)
                       .toUtf8();
    }
    Paths::ensurePrivateFolder(DaemonPaths::supportFolder());
    QFile config(DaemonPaths::rcloneConfigURL());
    // A short write counts as failure, so a partly written configuration throws instead of
    // launching with fewer remotes.
    if (!config.open(QIODevice::WriteOnly) || config.write(remotes) != remotes.size()) {
        throw std::runtime_error("cannot write the drive configuration");
    }
    config.close();
    // The endpoint of an earlier installation; the install picks its own.
    RuntimeConfig runtime{1, {1, QStringLiteral("zephrilon"), QStringLiteral("stale")}, {}};
    for (int index = 0; index < count; ++index) {
        runtime.drives.append(benchDrive(index));
    }
    runtime.write(*RuntimeConfig::defaultURL());
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);

    AppModel model;
    QElapsedTimer clock;
    // The clock starts after the model is built, so only the bootstrap's run to completion is
    // measured.
    clock.start();
    runToCompletion(model.bootstrap());
    const qint64 elapsed = clock.elapsed();
    qsizetype ready = 0;
    for (const Health& health : model.health()) {
        ready += health == Health::ready() ? 1 : 0;
    }
    // Any drive not ready leaves the count below `count`, and the launch is rejected.
    if (ready != count) {
        throw std::runtime_error("the first launch did not bring every drive up");
    }
    return elapsed;
}

void stopDrives() {
    // Each step has its own try, so a failed domain removal still lets the agent be unregistered.
    try {
        runToCompletion(FileProviderManager::removeAllDomains());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "removing the domains failed: %s\n", error.what());
    }
    try {
        runToCompletion(LaunchAgent(DaemonController::plistName).unregisterAgent());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stopping the service failed: %s\n", error.what());
    }
}

}  // namespace zephrilon::bench
