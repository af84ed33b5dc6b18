#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "DaemonTestSupport.h"
#include "Shared/Rclone/RcloneConfigCrypt.h"
#include "support/FileMode.h"

using namespace zephrilon;
using fixtures::readFile;
using fixtures::resource;
using fixtures::runProgram;
using fixtures::writeFile;

namespace {

// Written by rclone 1.60.1 itself (interactive `rclone config`, "Set configuration
// password") over a file with the remotes "a" (memory) and "b" (alias of /tmp), under the
// password "secretpw".
const QByteArray madeByRclone = QByteArrayLiteral(
    "# Encrypted rclone configuration File\n\nRCLONE_ENCRYPT_V0:\n"
    "4VzMb1lA3gJvQWKh1wzpk0/KiM3Gw9sGwYUkrxIcAzKs4mVYqWM9anWRUmLX1djVyeZUw9LCEP6uNEbMgh/S3FbGkk"
    "aFegYX6mxwmS4QKLm1qBP6vD39BAnHgg==");

const QByteArray twoRemotes =
    QByteArrayLiteral("[first]\ntype = memory\n\n[second]\ntype = alias\nremote = /tmp\n");

}  // namespace

TEST(ConfigCryptFormat, TellsEncryptedFilesFromPlainOnesAsRcloneDoes) {
    const struct {
        QByteArray file;
        bool encrypted;
    } cases[] = {
        {madeByRclone, true},
        {RcloneConfigCrypt::encrypt(twoRemotes, QStringLiteral("pw")), true},
        {"; a comment\n\n  # another\nRCLONE_ENCRYPT_V0:\nAAAA", true},
        {"RCLONE_ENCRYPT_V0:\r\nAAAA", true},
        {twoRemotes, false},
        {"", false},
        {"# only a comment\n", false},
        {"[remote]\nRCLONE_ENCRYPT_V0:\nAAAA", false},  // the marker must come first
        {"RCLONE_ENCRYPT_V0:", false},                  // nothing can follow it
        {"RCLONE_ENCRYPT_V1:\nAAAA", false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(RcloneConfigCrypt::isEncrypted(row.file), row.encrypted) << row.file.constData();
    }
}

TEST(ConfigCryptFormat, OpensWhatRcloneEncryptedAndRoundTripsItsOwn) {
    const auto opened = RcloneConfigCrypt::decrypt(madeByRclone, QStringLiteral("secretpw"));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->contains("[a]\ntype = memory"));
    EXPECT_TRUE(opened->contains("[b]\ntype = alias"));
    EXPECT_FALSE(RcloneConfigCrypt::decrypt(madeByRclone, QStringLiteral("secretpx")));

    const QByteArray once = RcloneConfigCrypt::encrypt(twoRemotes, QStringLiteral("pw"));
    const QByteArray twice = RcloneConfigCrypt::encrypt(twoRemotes, QStringLiteral("pw"));
    EXPECT_TRUE(once.startsWith("# Encrypted rclone configuration File\n\nRCLONE_ENCRYPT_V0:\n"));
    EXPECT_NE(once, twice);  // a fresh nonce each time
    EXPECT_EQ(RcloneConfigCrypt::decrypt(once, QStringLiteral("pw")), twoRemotes);
    EXPECT_EQ(RcloneConfigCrypt::decrypt(twice, QStringLiteral("pw")), twoRemotes);

    // Damage anywhere in the box is detected, never returned as content.
    QByteArray damaged = once;
    damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(RcloneConfigCrypt::decrypt(damaged, QStringLiteral("pw")));
    EXPECT_FALSE(RcloneConfigCrypt::decrypt(once.left(once.size() - 40), QStringLiteral("pw")));
    EXPECT_FALSE(RcloneConfigCrypt::decrypt(twoRemotes, QStringLiteral("pw")));
}

// The launcher the app carries, run as the app runs it, with rclone itself as the judge.
TEST(ConfigCryptLauncher, TheLauncherEncryptsInAFormatRcloneReads) {
    QTemporaryDir folder;
    const QString config = folder.path() + QStringLiteral("/drives.conf");
    writeFile(config, twoRemotes);
    const QString service = resource(QStringLiteral("zephrilon-service"));
    const QString script = resource(QStringLiteral("zephrilon-configpass.sh"));
    const QStringList password{QStringLiteral("ZEPHRILON_CONFIG_PASS=pw-one")};
    const auto encryption = [&](const char* action, const QStringList& environment) {
        return runProgram(service,
                          {QStringLiteral("config"), QStringLiteral("encryption"),
                           QLatin1String(action), QStringLiteral("--config"), config,
                           QStringLiteral("--password-command"), script},
                          environment)
            .status;
    };

    EXPECT_NE(encryption("check", password), 0);  // plain
    ASSERT_EQ(encryption("set", password), 0);
    EXPECT_TRUE(readFile(config).startsWith("# Encrypted rclone configuration File\n"));
    EXPECT_EQ(fixtures::fileMode(config), 0600);
    EXPECT_EQ(fixtures::rcloneRemotes(config, script, password),
              (QStringList{QStringLiteral("first:"), QStringLiteral("second:")}));
    EXPECT_EQ(encryption("check", password), 0);
    EXPECT_NE(encryption("check", {QStringLiteral("ZEPHRILON_CONFIG_PASS=pw-two")}), 0);

    // A file rclone encrypted passes the same check under its password.
    writeFile(config, madeByRclone);
    EXPECT_EQ(encryption("check", {QStringLiteral("ZEPHRILON_CONFIG_PASS=secretpw")}), 0);

    // Every other command is rclone's own.
    const auto version = runProgram(service, {QStringLiteral("version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.output.startsWith("rclone v"));
}
