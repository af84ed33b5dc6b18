// Which store the process picks, tested in child processes: the choice is made once per
// process, so each case runs this executable again, filtered to the *Inner tests, with a
// session bus of its own (dbus-run-session) or none at all.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "KeychainTest.h"
#include "Platform/Core/Paths.h"
#include "Shared/Secrets/Secrets.h"
#include "support/TestHome.h"

using namespace zephrilon;
using zephrilon::fixtures::innerRun;
using zephrilon::fixtures::TestHome;

namespace {

const QString busUp = QStringLiteral("zephrilon-test: session bus up");

// Starts an unlocked keyring on the session bus of dbus-run-session, then the tests. Exits 77
// when the keyring does not come up (it ended, or a minute passed).
const QString keyringScript = QStringLiteral(R"(
echo "zephrilon-test: session bus up"
printf '%s' "$ZEPHRILON_TEST_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
keyring=$!
tries=0
until gdbus wait --session --timeout 1 org.freedesktop.secrets >/dev/null 2>&1; do
    if ! kill -0 $keyring 2>/dev/null || [ $((tries += 1)) -ge 60 ]; then
        echo "gnome-keyring-daemon did not come up on the session bus:"
        cat "$HOME/keyring.log"
        kill $keyring 2>/dev/null
        exit 77
    fi
done
env -u ZEPHRILON_TEST_KEYRING_PASSWORD "$1" --gtest_filter="$2"
status=$?
kill $keyring
wait $keyring
exit $status
)");

// Only the session bus. The keyring stays activatable on it (gnome-keyring installs its D-Bus
// service file), so this also shows the detection does not start it.
const QString busOnlyScript = QStringLiteral(R"(
echo "zephrilon-test: session bus up"
exec "$1" --gtest_filter="$2"
)");

struct InnerRun {
    QString skipped;  // why the child could not run at all
    int exitCode = -1;
    QString output;
};

// The environment of a child: no bus, display or desktop of the machine, no pinned store.
QProcessEnvironment childEnvironment(const QString& mode) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"ZEPHRILON_KEYCHAIN_BACKEND", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
          "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
          "GNOME_DESKTOP_SESSION_ID"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("ZEPHRILON_TEST_INNER"), mode);
    return environment;
}

// Runs this executable with `filter`, under `busScript` in dbus-run-session, or directly when
// the script is empty.
InnerRun runInner(const QProcessEnvironment& environment, const QString& filter,
                  const QString& busScript = {}) {
    InnerRun run;
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (busScript.isEmpty()) {
        process.start(self, {QStringLiteral("--gtest_filter=") + filter});
    } else {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()) {
            run.skipped = QStringLiteral("dbus-run-session is not installed");
            return run;
        }
        process.start(QStringLiteral("dbus-run-session"),
                      {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"),
                       busScript, QStringLiteral("bash"), self, filter});
    }
    // A bound against a hang, far above what a run takes.
    if (!process.waitForFinished(300'000)) {
        process.kill();
        process.waitForFinished();
    }
    run.output = QString::fromLocal8Bit(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (!busScript.isEmpty() && !run.output.contains(busUp)) {
        run.skipped = QStringLiteral("dbus-run-session could not start a session bus: ") +
                      process.errorString() + QLatin1Char('\n') + run.output;
    } else if (run.exitCode == 77) {
        run.skipped = run.output;
    }
    return run;
}

// The child passed, and every suite named ran in it rather than being skipped.
::testing::AssertionResult ranAndPassed(const InnerRun& run, const QStringList& suites) {
    if (run.exitCode != 0 || run.output.contains(QStringLiteral("[  SKIPPED ]"))) {
        return ::testing::AssertionFailure() << "exit code " << run.exitCode << ":\n"
                                             << run.output.toStdString();
    }
    for (const QString& suite : suites) {
        if (!run.output.contains(QStringLiteral("[       OK ] ") + suite + QLatin1Char('.'))) {
            return ::testing::AssertionFailure() << suite.toStdString() << " did not run:\n"
                                                 << run.output.toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

QString missingTool(const QStringList& tools) {
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            return tool + QStringLiteral(" is not installed");
        }
    }
    return {};
}

QString storeFolder() {
    return Paths::supportFolder() + QStringLiteral("/secrets");
}

}  // namespace

TEST(KeychainBackend, KeepsSecretsInTheDesktopSecretService) {
    const QString missing = missingTool({QStringLiteral("gnome-keyring-daemon"),
                                         QStringLiteral("gdbus"), QStringLiteral("secret-tool")});
    if (!missing.isEmpty()) {
        GTEST_SKIP() << missing.toStdString();
    }
    QProcessEnvironment environment = childEnvironment(QStringLiteral("secret-service"));
    // The keyring daemon keeps its sockets in the runtime folder; both live in this test's HOME.
    const QString runtime = TestHome::path() + QStringLiteral("/runtime");
    ASSERT_TRUE(Paths::ensurePrivateFolder(runtime));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("ZEPHRILON_TEST_KEYRING_PASSWORD"), Secrets::randomToken(16));

    const InnerRun run = runInner(
        environment, QStringLiteral("SecretsStoreTest.*:SecretServiceInner.*"), keyringScript);
    if (!run.skipped.isEmpty()) {
        GTEST_SKIP() << "no Secret Service could start here: " << run.skipped.toStdString();
    }
    EXPECT_TRUE(ranAndPassed(
        run, {QStringLiteral("SecretsStoreTest"), QStringLiteral("SecretServiceInner")}));
}

TEST(KeychainBackend, FallsBackToFilesWhenNoSecretServiceIsOnTheBus) {
    const InnerRun run = runInner(childEnvironment(QStringLiteral("file-fallback")),
                                  QStringLiteral("FileFallbackInner.*"), busOnlyScript);
    if (!run.skipped.isEmpty()) {
        GTEST_SKIP() << run.skipped.toStdString();
    }
    EXPECT_TRUE(ranAndPassed(run, {QStringLiteral("FileFallbackInner")}));
}

TEST(KeychainBackend, FallsBackToFilesWithoutASessionBus) {
    const InnerRun run = runInner(childEnvironment(QStringLiteral("file-fallback")),
                                  QStringLiteral("FileFallbackInner.*"));
    EXPECT_TRUE(ranAndPassed(run, {QStringLiteral("FileFallbackInner")}));
}

// --- run only in the children above

TEST(SecretServiceInner, WritesReachTheKeyringItself) {
    if (innerRun() != QLatin1String("secret-service")) {
        GTEST_SKIP() << "runs in KeychainBackend.KeepsSecretsInTheDesktopSecretService";
    }
    const QString token = Secrets::randomToken(32);
    Secrets::write(Secrets::Key::serviceToken, token);

    // Ask the keyring through another client: the item is there, and no file was written.
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Zephrilon"),
                  QStringLiteral("user"), QStringLiteral("service-token")});
    ASSERT_TRUE(lookup.waitForFinished());
    // The item holds the exact bytes, which the keyring keeps base64-encoded.
    EXPECT_EQ(QByteArray::fromBase64(lookup.readAllStandardOutput().trimmed()), token.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(storeFolder()));
}

TEST(FileFallbackInner, KeepsSecretsInTheFileStore) {
    if (innerRun() != QLatin1String("file-fallback")) {
        GTEST_SKIP() << "runs in the KeychainBackend.FallsBackToFiles* tests";
    }
    Secrets::write(Secrets::Key::installID, QStringLiteral("install"));
    EXPECT_EQ(QDir(storeFolder()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(Secrets::read(Secrets::Key::installID), QStringLiteral("install"));
}
