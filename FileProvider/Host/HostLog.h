#pragma once

#include <QString>

namespace zephrilon::HostLog {

// Sends the process's log, from the info level up, to the file at `path` (appended to, created
// with mode 0600). False when the file cannot be opened; the log then stays on standard error.
bool install(const QString& path);

}  // namespace zephrilon::HostLog
