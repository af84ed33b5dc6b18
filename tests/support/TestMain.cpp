// Entry point of every test executable: each process (CTest runs one per test) gets its own
// temporary HOME, so nothing a test does touches the real one and tests run in parallel.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "support/TestHome.h"

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    zephrilon::fixtures::TestHome home;
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
