#pragma once

namespace zephrilon::fixtures {

// A TCP port on 127.0.0.1 that was free a moment ago (bound at port 0, then released).
// Never 53682, which rclone's sign-in flow owns.
int freeLoopbackPort();

}  // namespace zephrilon::fixtures
