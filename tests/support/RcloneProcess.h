#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace zephrilon::fixtures {

// Starts the real `rclone` with the arguments and environment (its output dropped, its errors
// on the test's) and returns it once `answers` holds, asked every 50 ms. Returns it as well when
// it fails to start, exits or does not answer within `timeout`; `ready` then says false, and the
// caller stops it.
struct StartedRclone {
    std::unique_ptr<QProcess> process;
    bool ready = false;
};
StartedRclone startRclone(const QStringList& arguments, const QProcessEnvironment& environment,
                          std::chrono::milliseconds timeout, const std::function<bool()>& answers);

// Stops the process by its pid: SIGTERM (and SIGCONT, so that a frozen process acts on it),
// then SIGKILL when it has not ended within 5 s.
void stopProcess(QProcess& process);

}  // namespace zephrilon::fixtures
