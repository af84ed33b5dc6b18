/*
 * Sets up a sandbox for the whole benchmark process and runs Google Benchmark inside it. The
 * constructor makes a temporary directory, points HOME and XDG_RUNTIME_DIR into it, clears the
 * variables that would send the app's paths elsewhere, and picks the file secret store.
 * runBenchmarks builds that sandbox before the Qt application and the benchmark library, so every
 * path the app works out afterwards lands inside it.
 */
#include "BenchHome.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zephrilon::bench {

BenchHome::BenchHome() : directory_(QDir::tempPath() + QStringLiteral("/zephrilon-bench-XXXXXX")) {
    if (!directory_.isValid()) {
        // A benchmark without a home of its own would write wherever HOME already points, so it
        // does not run at all.
        std::abort();
    }
    qputenv("HOME", QFile::encodeName(directory_.path()));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "RCLONE_CONFIG", "DBUS_SESSION_BUS_ADDRESS"}) {
        qunsetenv(name);
    }
    // A private runtime folder too, so that nothing of the user's session is reached through it.
    const QString runtime = directory_.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // Owner-only access to the runtime folder.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
}

int runBenchmarks(int argc, char** argv, const std::function<void()>& prepare,
                  const std::function<void()>& finish) {
    // Declared first, so it is destroyed last: the directory outlives the application and
    // `finish`.
    const BenchHome home;
    const QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    int status = 0;
    try {
        if (prepare) {
            prepare();
        }
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    if (finish) {
        finish();
    }
    benchmark::Shutdown();
    return status;
}

}  // namespace zephrilon::bench
