#pragma once

#include <QString>
#include <optional>

namespace zephrilon::fixtures {

// Moves this process, and every process it starts from now on, into a network namespace of its
// own whose one interface is loopback, up: ports taken there (rclone's sign-in port 53682
// among them) are private to it, and nothing it sends leaves the machine. A user other than
// root gets a user namespace for it too, with the same user and group inside. It must run
// before the process starts a thread: call it from a static initializer. Returns why it could
// not; nothing once the process is isolated.
std::optional<QString> isolateNetwork();

}  // namespace zephrilon::fixtures
