#pragma once

namespace zephrilon::TerminationSignals {

// Holds SIGINT and SIGTERM back from this thread and every thread it starts from now on, until
// quitApplicationOnSignal() takes them. A process whose application object starts threads of
// its own (a GUI one: the X11 connection reads events on one) calls this first, before that
// object exists: a signal that reaches a thread which does not hold it ends the process at once.
void hold();

// Makes SIGINT and SIGTERM quit the running QCoreApplication through its event loop, so the
// process ends the way a user's quit does. Call once, after the application object exists.
void quitApplicationOnSignal();

}  // namespace zephrilon::TerminationSignals
