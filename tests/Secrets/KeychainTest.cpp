/*
 * Once per suite, forces the file backend through the environment unless an inner run is detected.
 * Before every test, removes each of the three secret keys under the app's service name, and stops
 * the test if any removal fails.
 */
#include "KeychainTest.h"

#include "Platform/Desktop/Keychain.h"
#include "Shared/Secrets/Secrets.h"

namespace zephrilon::fixtures {

QString innerRun() {
    return qEnvironmentVariable("ZEPHRILON_TEST_INNER");
}

void KeychainTest::SetUpTestSuite() {
    if (innerRun().isEmpty()) {
        qputenv("ZEPHRILON_KEYCHAIN_BACKEND", "file");
    }
}

void KeychainTest::SetUp() {
    // Only these three keys are cleared, so anything a test writes under another account stays
    // behind.
    for (const Secrets::Key key :
         {Secrets::Key::serviceToken, Secrets::Key::configPassword, Secrets::Key::installID}) {
        const Keychain::Outcome outcome =
            Keychain::remove(QStringLiteral("Zephrilon"), Secrets::account(key));
        ASSERT_EQ(outcome.status, Keychain::statusSuccess) << outcome.message.toStdString();
    }
}

}  // namespace zephrilon::fixtures
