#pragma once

#include <QtGlobal>

#include "Shared/Config/RuntimeConfig.h"

namespace zephrilon::bench {

// The drives of the launch benchmarks: "Drive <index>" over the rclone alias "drive<index>".
RuntimeConfig::Drive benchDrive(int index);

// Brings up what a second launch of the app finds, in the benchmark's HOME: `count` alias
// remotes over folders of their own listed in "runtime.json", onboarding complete, then one
// start-up of a model, which starts the service and every drive's host and mounts the drives.
// Returns how long that first start-up took, in milliseconds; throws when a drive did not come
// up. Needs FUSE and rclone.
qint64 launchDrives(int count);

// Removes every domain and unregisters the service's launch agent; what fails is printed.
void stopDrives();

}  // namespace zephrilon::bench
