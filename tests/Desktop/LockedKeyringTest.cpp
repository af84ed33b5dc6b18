// The drives' secrets while the desktop's keyring is locked: a real gnome-keyring on the session
// bus of this test alone, unlocked while the service is installed, then locked as a locked screen
// locks it. An add is refused with what to do and leaves no secret in a plain file; a start-up
// that cannot encrypt a plain configuration says so; and the keyring's own error reads in the
// keyring's words.

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "../Accounts/InstalledService.h"
#include "../Daemon/DaemonTestSupport.h"
#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Secrets/Secrets.h"
#include "support/PrivateKeyring.h"
#include "support/ServedFolder.h"

namespace zephrilon {
namespace {

const Provider sftp{"sftp", "SSH/SFTP", {}};

// The service installed with the keyring unlocked, as a start-up before the screen locked.
class LockedKeyring : public fixtures::ServiceTest {
protected:
    void SetUp() override {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        ServiceTest::SetUp();
        // The keyring on this test's bus, not the file store the fixture pins.
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", bus);
        backend_.emplace("ZEPHRILON_KEYCHAIN_BACKEND", "secret-service");
        keyring_.emplace();
        if (!keyring_->failure().isEmpty()) {
            GTEST_SKIP() << "no keyring could start here: " << keyring_->failure().toStdString();
        }
        ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
        fixtures::writeFile(DaemonPaths::rcloneConfigURL(), "");
        model_.daemon().setProbeSchedule(75, std::chrono::milliseconds(200));
        runToCompletion(model_.daemon().install({}));
        ASSERT_EQ(model_.daemon().state().kind, DaemonController::State::Case::running)
            << model_.daemon().state().text.toStdString();
        ASSERT_TRUE(Secrets::read(Secrets::Key::configPassword));
        ASSERT_TRUE(keyring_->lock());
    }

    void TearDown() override {
        keyring_.reset();
        backend_.reset();
        bus_.reset();
        ServiceTest::TearDown();
    }

    std::optional<fixtures::ScopedVariable> bus_;
    std::optional<fixtures::ScopedVariable> backend_;
    std::optional<fixtures::PrivateKeyring> keyring_;
    AppModel model_;
};

TEST_F(LockedKeyring, AnAddIsRefusedWithWhatToDoAndLeavesNoSecretInAPlainFile) {
    QTemporaryDir folder;
    fixtures::ServedFolder server(fixtures::ServedFolder::Protocol::sftp, folder.path());
    runToCompletion(model_.addAccount(sftp, "Server", server.remoteParameters()));
    EXPECT_EQ(model_.lastError(), "Your keyring is locked. Unlock it, then add the drive again.");
    EXPECT_TRUE(model_.drives().isEmpty());
    EXPECT_TRUE(fixtures::remotes().isEmpty());
    const QByteArray written = fixtures::readFile(DaemonPaths::rcloneConfigURL());
    EXPECT_FALSE(written.contains("pass")) << written.toStdString();
    EXPECT_FALSE(written.contains("server")) << written.toStdString();
    // The service was left running: nothing says "Background service stopped".
    EXPECT_EQ(model_.daemon().state().kind, DaemonController::State::Case::running);

    // The keyring's own refusal, as the service's state would show it.
    try {
        Secrets::write(Secrets::Key::installID, QStringLiteral("install"));
        ADD_FAILURE() << "a locked keyring took an item";
    } catch (const SecretsError& error) {
        EXPECT_EQ(error.description(),
                  "Keyring error -25308: Cannot create an item in a locked collection. Unlock "
                  "your keyring, then try again.");
    }
}

TEST_F(LockedKeyring, AStartUpThatCannotEncryptAPlainConfigurationSaysSo) {
    const QByteArray plain = "[old]\ntype = sftp\nhost = example.org\npass = aGlkZGVu\n";
    fixtures::writeFile(DaemonPaths::rcloneConfigURL(), plain);
    AppModel starting;
    runToCompletion(starting.bootstrap());
    const QString notice =
        "Your drive sign-ins are stored unencrypted. Your keyring is locked. Unlock it, then "
        "open Zephrilon again.";
    EXPECT_EQ(starting.encryptionNotice(), notice);
    // What the window's notice bar and the tray show.
    EXPECT_TRUE(starting.notices().contains(notice)) << starting.notices().join('\n').toStdString();
    EXPECT_EQ(fixtures::readFile(DaemonPaths::rcloneConfigURL()), plain);
}

}  // namespace
}  // namespace zephrilon
