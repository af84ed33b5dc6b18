/*
 * Chooses how the test program's application object is made, prepares the environment for a GUI
 * one, and turns the event loop until a condition holds.
 */
#include "support/TestApplication.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include "support/TestHome.h"
#include "support/XDisplay.h"

namespace zephrilon::fixtures {

namespace {

ApplicationFactory& factory() {
    // A function-local static is initialized on its first call, so a factory registered from
    // another file's static initializer before main finds it ready.
    static ApplicationFactory chosen = nullptr;
    return chosen;
}

}  // namespace

bool setApplicationFactory(ApplicationFactory chosen) {
    factory() = chosen;
    return true;
}

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    if (factory()) {
        return factory()(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

void prepareOffscreenGui() {
    // A child that a test runs on an X display of its own shows its windows there.
    qputenv("QT_QPA_PLATFORM",
            qEnvironmentVariableIsSet(XDisplay::childVariable) ? "xcb" : "offscreen");
    // Only the top test process, which has its own TestHome, makes the runtime folder, owner-only
    // so that Qt accepts it.
    if (qEnvironmentVariableIsEmpty("ZEPHRILON_TEST_CHILD")) {
        const QString runtime = TestHome::path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
}

bool processEventsUntil(const std::function<bool()>& condition, int seconds) {
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    // The condition is checked before the deadline, so one that already holds returns true even
    // with zero seconds; each turn processes events for up to 50 ms.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace zephrilon::fixtures
