#include "BenchHome.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

namespace zephrilon::bench {

BenchHome::BenchHome() : directory_(QDir::tempPath() + QStringLiteral("/zephrilon-bench-XXXXXX")) {
    if (!directory_.isValid()) {
        std::abort();
    }
    qputenv("HOME", QFile::encodeName(directory_.path()));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "DBUS_SESSION_BUS_ADDRESS"}) {
        qunsetenv(name);
    }
    qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
}

}  // namespace zephrilon::bench
