#include "support/TestApplication.h"

#include <QDir>
#include <QFile>

#include "support/TestHome.h"

namespace zephrilon::fixtures {

namespace {

ApplicationFactory& factory() {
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZEPHRILON_TEST_CHILD")) {
        const QString runtime = TestHome::path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
}

}  // namespace zephrilon::fixtures
