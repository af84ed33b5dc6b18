#pragma once

#include <QTemporaryDir>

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

}  // namespace zephrilon::bench
