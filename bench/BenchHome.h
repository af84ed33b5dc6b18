#pragma once

#include <QTemporaryDir>
#include <functional>

namespace zephrilon::bench {

// A temporary HOME for a whole benchmark process, removed at exit. The variables that would
// lead the app's paths, session bus or secret store elsewhere are cleared or pointed inside it,
// so nothing a benchmark writes reaches the user's own files.
class BenchHome {
public:
    BenchHome();
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

private:
    QTemporaryDir directory_;
};

// The whole of a Google Benchmark program's main: a BenchHome and a Qt application, `prepare`,
// the benchmarks the command line names, then `finish`, also when a benchmark threw. An
// unknown argument or a throw gives the exit status 1.
int runBenchmarks(int argc, char** argv, const std::function<void()>& prepare = {},
                  const std::function<void()>& finish = {});

}  // namespace zephrilon::bench
