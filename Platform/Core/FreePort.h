#pragma once

namespace zephrilon {

// The port rclone's browser sign-in listens on; nothing of ours may take it.
constexpr int rcloneSignInPort = 53682;

// A TCP port on 127.0.0.1 that was free a moment ago: the system picks it from its ephemeral
// range (bound at port 0, then released). Never rcloneSignInPort. 0 when none can be had.
int freeLoopbackPort();

}  // namespace zephrilon
