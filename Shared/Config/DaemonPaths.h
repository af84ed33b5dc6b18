#pragma once

#include <QString>

namespace zephrilon::DaemonPaths {

// The app's support folder: ~/.local/share/Zephrilon. Not created here.
QString supportFolder();
// "service.env": the environment of the background rclone service. Like every path here, empty
// when there is no usable home.
QString environmentURL();
// "service.htpasswd": the service's password file, holding the password's SHA-1 alone.
QString passwordFileURL();
// "drives.conf": rclone's configuration file.
QString rcloneConfigURL();

// Gives support files that still carry a legacy name their current name. A row is applied
// only when the legacy file exists and the current one does not; failures are ignored and
// the folder is never created.
void migrateLegacyNames();

}  // namespace zephrilon::DaemonPaths
