#pragma once

#include <gtest/gtest.h>
#include <QString>

namespace zephrilon::fixtures {

// Set in the child processes the KeychainBackend tests start: "secret-service" when a keyring
// runs on the child's own session bus, "file-fallback" when none does. Unset in a plain run.
QString innerRun();

// Empties the app's three secrets before each test. In a plain run it first pins the file
// store, so the tests never reach a keyring of the machine; in an inner run the store is the
// one the process detects.
class KeychainTest : public ::testing::Test {
public:
    static void SetUpTestSuite();

protected:
    void SetUp() override;
};

}  // namespace zephrilon::fixtures
