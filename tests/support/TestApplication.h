#pragma once

#include <QCoreApplication>
#include <functional>
#include <memory>

namespace zephrilon::fixtures {

// Makes the application object of a test program. TestMain makes a QCoreApplication, unless a
// fixture linked into the program registered another kind before main (the QML scene needs a
// QGuiApplication).
using ApplicationFactory = std::unique_ptr<QCoreApplication> (*)(int& argc, char** argv);

bool setApplicationFactory(ApplicationFactory factory);
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv);

// What a factory of a GUI application sets first: the offscreen platform (the X display of a
// child run on an XDisplay), and (the test HOME
// clears XDG_RUNTIME_DIR, and Qt warns when it has none) a private runtime folder in the HOME.
void prepareOffscreenGui();

// Turns this thread's event loop until `condition` holds; false when it still does not after
// `seconds`.
bool processEventsUntil(const std::function<bool()>& condition, int seconds = 20);

}  // namespace zephrilon::fixtures
