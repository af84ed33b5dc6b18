#pragma once

namespace zephrilon::TerminationSignals {

// Makes SIGINT and SIGTERM quit the running QCoreApplication through its event loop, so the
// process ends the way a user's quit does. Call once, after the application object exists.
void quitApplicationOnSignal();

}  // namespace zephrilon::TerminationSignals
