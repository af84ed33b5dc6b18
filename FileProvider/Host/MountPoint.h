#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "Platform/FileProvider/FileProviderHost.h"

namespace zephrilon {

// The folder a domain shows at. While no host serves the domain the folder itself shows there
// (the bare folder), and it is kept read-only (0500) so that a user's writes fail there rather
// than land on this computer's disk, where the drive never sees them; the mounted drive's root
// hides its mode. What lands there all the same (root writes whatever the mode says) is moved
// into the drive's recovered content before the drive is mounted over it, and again right after
// for what came in meanwhile: the host opens the bare folder before it mounts, and so reaches it
// under its own mount.
class MountPoint {
public:
    using Failure = FileProviderHost::Failure;

    // `recovered`: the drive's recovered content; `record`: the file that keeps where the drive
    // was last mounted.
    MountPoint(QString identifier, QString path, QString recovered, QString record);

    // Why the domain cannot be mounted here, if it cannot: another host serves it, another
    // file system is mounted here, a file stands here, or a folder the domain was never mounted
    // at holds something (never mounted over: what is there stays visible and untouched).
    // Makes the folder when it is missing. Changes nothing a running host relies on.
    std::optional<Failure> prepare();

    // Puts the domain's mount here in one step, once everything else is ready: detaches the
    // mount a killed host left, moves what the bare folder holds into recovered content, and
    // runs `mount`, which gives the reason it failed.
    using Mount = std::function<std::optional<QString>()>;
    std::optional<Failure> mount(const Mount& mount);

private:
    // Moves everything the bare folder (open as `folder`) holds into a new folder of the
    // recovered content.
    void recoverContent(int folder);

    QString identifier_;
    QString path_;
    QString recovered_;
    QString record_;
    // A mount of the domain was found dead here: what the folder under it holds is the
    // domain's.
    bool deadMount_ = false;
};

}  // namespace zephrilon
