/*
 * Points HOME at a fresh temporary folder while the object lives, clears the variables that would
 * send paths elsewhere, and puts the previous HOME back on destruction.
 */
#include "support/TestHome.h"

#include <QDir>
#include <cstdlib>

namespace zephrilon::fixtures {

TestHome::TestHome()
    : directory_(QDir::tempPath() + QStringLiteral("/zephrilon-home-XXXXXX")),
      previousHome_(qgetenv("HOME")) {
    // Without its own folder the process would write into the real HOME, so it stops here.
    if (!directory_.isValid()) {
        std::abort();
    }
    qputenv("HOME", QFile::encodeName(directory_.path()));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR", "RCLONE_CONFIG"}) {
        qunsetenv(name);
    }
}

TestHome::~TestHome() {
    qputenv("HOME", previousHome_);
}

QString TestHome::path() {
    return qEnvironmentVariable("HOME");
}

}  // namespace zephrilon::fixtures
