// Entry point of every test executable: each process (CTest runs one per test) gets its own
// temporary HOME, so nothing a test does touches the real one and tests run in parallel.
// A child process started by a test (ChildProcess.h) inherits its parent's HOME instead.

#include <gtest/gtest.h>
#include <optional>

#include "support/ChildProcess.h"
#include "support/TestApplication.h"
#include "support/TestHome.h"

int main(int argc, char* argv[]) {
    std::optional<zephrilon::fixtures::TestHome> home;
    if (qEnvironmentVariableIsEmpty("ZEPHRILON_TEST_CHILD")) {
        home.emplace();
    }
    const auto app = zephrilon::fixtures::makeApplication(argc, argv);
    const int childStatus = zephrilon::fixtures::runChildEntryIfRequested();
    if (childStatus >= 0) {
        return childStatus;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
