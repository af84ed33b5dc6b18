#pragma once

#include <QString>
#include <optional>

#include "Platform/FileProvider/FileProviderDomain.h"
#include "Platform/FileProvider/FileProviderManager.h"

namespace zephrilon::fixtures {

class RcloneService;

// A drive over the rclone service's "local:" alias (or its "mem:" remote), mounted through the
// File Provider manager for one test. "runtime.json" names the service and (unless told otherwise)
// the drive; add() adds the domain. On destruction the domain is removed and, should anything be
// left, its mount is detached and its processes killed, so nothing outlives the test, failed or
// not.
class MountedDrive {
public:
    struct Options {
        QString identifier = QStringLiteral("app.zephrilon.local");
        QString displayName = QStringLiteral("Local");
        // False: "runtime.json" lists no drive for the domain.
        bool inRuntimeConfig = true;
        // The service's memory-backed remote in place of its local folder.
        bool inMemory = false;
        // The service's local folder through its remote that keeps no file times.
        bool keepsNoTimes = false;
        // Another remote of the service, which the test made ("name:"), and its backend, in
        // place of the local folder.
        QString remote;
        QString backend;
        // The port "runtime.json" names for the service (every drive's), when not its own: a
        // relay in front of it.
        std::optional<int> port;
        // The hosts' folder-cache time (a user default), when not the default 60 s.
        std::optional<int> folderCacheSeconds;
        // The size limit of the hosts' content caches (a user default), when not 10 GiB.
        std::optional<qint64> cacheLimitBytes;
    };

    explicit MountedDrive(const RcloneService& service);
    MountedDrive(const RcloneService& service, Options options);
    ~MountedDrive();
    MountedDrive(const MountedDrive&) = delete;
    MountedDrive& operator=(const MountedDrive&) = delete;

    // Adds the domain and returns once it is mounted; the manager's error when that failed.
    std::optional<FileProviderManagerError> add();
    // Removes the domain through the manager.
    void remove();

    // Why this machine cannot mount drives, when that is what the error says.
    static std::optional<QString> cannotMount(const FileProviderManagerError& error);

    FileProviderDomain domain() const;
    QString mountPoint() const;
    QString domainFolder() const;
    // The host's process, as its control socket gives it; 0 when none answers.
    qint64 hostPid() const;

private:
    // Ends what remove() did not: the mount and the host's session.
    void cleanUp();

    Options options_;
    qint64 hostSession_ = 0;
};

// How many mounts /proc/self/mountinfo lists at the path; -1 when it cannot be read.
int mountsAt(const QString& path);

}  // namespace zephrilon::fixtures

// Adds `drive`, skipping the test when this machine cannot mount and failing it on any other
// error.
#define ZEPHRILON_MOUNT_OR_SKIP(drive)                                               \
    do {                                                                             \
        if (const auto mountError = (drive).add()) {                                 \
            if (const auto reason =                                                  \
                    ::zephrilon::fixtures::MountedDrive::cannotMount(*mountError)) { \
                GTEST_SKIP() << reason->toStdString();                               \
            }                                                                        \
            FAIL() << "cannot mount: " << mountError->description().toStdString();   \
        }                                                                            \
    } while (false)
