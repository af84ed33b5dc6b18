/*
 * Runs adds and edits through AppModel against the installed rclone service, and checks what
 * reaches rclone's file. SetUp encrypts the service's configuration and leaves it with a single
 * alias drive, "kept". A control character in any field, a value rclone would read back otherwise,
 * or one opening with rclone's quote marks is refused with a message naming the field. After a
 * refusal the drive list, the remotes and both the stored and the decrypted file must be exactly
 * as before. Values that pass must read back as they were sent. Every case runs its action to
 * completion, then compares lastError(), drives(), remotes() and the file.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "InstalledService.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneConfigCrypt.h"
#include "Shared/Secrets/Secrets.h"
#include "support/MountedDrive.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::remotes;

// Providers with empty option lists: addAccount gets the type and description from them, and every
// setting comes from the parameters each case passes.
const Provider alias{"alias", "Alias for an existing remote", {}};
const Provider localDisk{"local", "Local Disk", {}};
const Provider sftp{"sftp", "SSH/SFTP", {}};
const Provider webdav{"webdav", "WebDAV", {}};
const Provider crypt{"crypt", "Encrypt/Decrypt a remote", {}};
const Provider s3{"s3", "Amazon S3 Compliant Storage Providers", {}};

// Wraps updateAccount as a Task<void>, dropping its SettingsWrite result, so an edit fits the same
// action type as an add.
QCoro::Task<void> edit(AppModel& model, RuntimeConfig::Drive drive,
                       QMap<QString, QString> settings) {
    co_await model.updateAccount(std::move(drive), std::move(settings));
}

// A drive's settings against the service the model's own controller installed, whose
// configuration is encrypted as the app keeps it and holds one drive, "Kept".
class SettingsFieldsTest : public fixtures::InstalledServiceTest {
protected:
    // The order matters. The remote is created while the file is still plain, then ensureEncrypted
    // must report encryptedNow, and only then does the model learn of the drive.
    void SetUp() override {
        InstalledServiceTest::SetUp();
        // folder_ is a member, so its directory exists before SetUp points the remote at it.
        runToCompletion(service().createRemote("kept", "alias", {{"remote", folder_.path()}}));
        ASSERT_EQ(ConfigEncryption::ensureEncrypted(), ConfigEncryption::State::encryptedNow());
        model_.setDrives({kept_});
        // The service reads the file it no longer wrote itself.
        ASSERT_EQ(remotes(), QStringList{"kept"});
    }

    // Dereferences the client serviceClient gives for an empty argument and returns it by value.
    static RcloneClient service() { return *serviceClient(QString()); }

    // rclone's configuration file as it is stored, and opened with the app's own password.
    static QByteArray configFile() {
        // A file that cannot be opened reads as an empty array, which then fails the comparisons
        // instead of stopping the test.
        QFile file(DaemonPaths::rcloneConfigURL());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Reads the configuration password from the secret store and decrypts the stored file with it.
    // If the password is absent or the file is not encrypted, it records a failure and returns an
    // empty array; a failed decryption also gives an empty array.
    static QByteArray openedConfig() {
        const std::optional<QString> password = Secrets::read(Secrets::Key::configPassword);
        const QByteArray stored = configFile();
        if (!password || !RcloneConfigCrypt::isEncrypted(stored)) {
            ADD_FAILURE() << "the configuration is not encrypted";
            return {};
        }
        return RcloneConfigCrypt::decrypt(stored, *password).value_or(QByteArray());
    }

    QTemporaryDir folder_;
    // The one drive the model starts with, whose remote is the "kept" remote made in SetUp.
    const RuntimeConfig::Drive kept_{"app.zephrilon.kept", "Kept", "kept:", "local"};
};

// Separate suite names over the same fixture keep the test that needs FUSE apart from those that
// only need rclone.
class SettingsFieldsRclone : public SettingsFieldsTest {};
class SettingsFieldsFuse : public SettingsFieldsTest {};

// rclone writes each setting into its configuration file as it is: a line break in any field
// would start a setting of the typist's own there (another folder, a command to run), and other
// control characters do not read back. Each field that reaches the service, and the drive's
// name, refuses them before anything is sent, naming the field.
TEST_F(SettingsFieldsRclone, AControlCharacterInAnyFieldIsRefusedAndSendsNothing) {
    // The support folder's path is the value smuggled in after a line break, so a setting that got
    // through would point a remote somewhere real.
    const QString app = Paths::supportFolder();
    // The injected bearer_token_command would create this file; its absence at the end shows the
    // command never ran.
    const QString ran = folder_.filePath("ran");
    // Each control pairs the text inserted with the words the refusal must use: carriage return
    // and line feed together still count as one line break, and NUL is "a control character".
    const struct {
        const char* control;
        QString text;
        QString holds;
    } controls[] = {
        {"line feed", "\n", "a line break"},
        {"carriage return", "\r", "a line break"},
        {"carriage return and line feed", "\r\n", "a line break"},
        {"NUL", QString(QChar(0)), "a control character"},
        {"tab", "\t", "a tab"},
    };
    using Action = std::function<QCoro::Task<void>(const QString& control)>;
    // Each action places the control between a harmless prefix and a line that would become a
    // setting if the break survived, e.g. "example.org", a line feed, then "key_file =
    // /etc/shadow". The label is the field's name as the refusal spells it.
    const struct {
        const char* field;
        QString label;
        Action action;
    } fields[] = {
        {"a Local Disk folder", "Folder",
         [&](const QString& c) {
             return model_.addAccount(localDisk, "Disk",
                                      {{"folder", folder_.path() + c + "remote = " + app}});
         }},
        {"an sftp host", "Host",
         [&](const QString& c) {
             return model_.addAccount(
                 sftp, "Box",
                 {{"host", "example.org" + c + "key_file = /etc/shadow"}, {"user", "me"}});
         }},
        {"a webdav url", "Url",
         [&](const QString& c) {
             return model_.addAccount(
                 webdav, "Dav",
                 {{"url", "http://127.0.0.1:9/" + c + "bearer_token_command = touch " + ran}});
         }},
        {"a crypt remote", "Remote",
         [&](const QString& c) {
             return model_.addAccount(
                 crypt, "Vault",
                 {{"remote", "kept:vault" + c + "remote = kept:"}, {"password", "a passphrase"}});
         }},
        {"an encrypted drive's folder", "Folder",
         [&](const QString& c) {
             return model_.addEncryptedDrive(kept_, "vault" + c + "x", "Vault", "a passphrase",
                                             true);
         }},
        {"an encrypted drive's passphrase", "Passphrase",
         [&](const QString& c) {
             return model_.addEncryptedDrive(kept_, "vault", "Vault", "a pass" + c + "phrase",
                                             true);
         }},
        {"a display name", "Name in File Manager",
         [&](const QString& c) {
             return model_.addAccount(alias, "Work" + c + "Play", {{"remote", folder_.path()}});
         }},
        {"a Google client ID", "Client ID",
         [&](const QString& c) {
             return model_.connectGoogleDrive("Google", "id" + c + "x", "secret", {});
         }},
        {"an edited folder", "Folder",
         [&](const QString& c) {
             return edit(model_, kept_, {{"remote", folder_.path() + c + "remote = " + app}});
         }},
        {"a new name", "Name in File Manager",
         [&](const QString& c) { return model_.renameDrive(kept_, "Kept" + c + "Again"); }},
    };
    // Both the raw bytes and the decrypted text are taken once, before any case. Comparing the raw
    // bytes catches a rewrite of the file even when it holds the same settings.
    const QByteArray stored = configFile();
    const QByteArray opened = openedConfig();
    ASSERT_TRUE(opened.contains("[kept]")) << opened.toStdString();
    for (const auto& field : fields) {
        for (const auto& control : controls) {
            SCOPED_TRACE(std::string(field.field) + ", " + control.control);
            // The error is cleared first so each case can only see its own message.
            model_.setLastError(std::nullopt);
            runToCompletion(field.action(control.text));
            // For example, the sftp host with a line feed must leave exactly "The Host field
            // cannot hold a line break."
            EXPECT_EQ(
                model_.lastError(),
                QStringLiteral("The %1 field cannot hold %2.").arg(field.label, control.holds));
            EXPECT_EQ(model_.drives(), QList{kept_});
            EXPECT_EQ(remotes(), QStringList{"kept"});
            EXPECT_EQ(configFile(), stored);
            EXPECT_EQ(openedConfig(), opened);
        }
    }
    // (The file a listing of the drive would have made by running the command.)
    EXPECT_FALSE(QFileInfo::exists(ran));
}

// What rclone reads from its file at the next start is what the drive is. A value it reads
// otherwise (it drops the spaces around a value, and reads one that opens with its quotes as
// quoted) takes the new drive back, and puts an edited setting back as it was.
TEST_F(SettingsFieldsRclone, ASettingTheFileGivesBackOtherwiseAddsNoDriveAndChangesNothing) {
    const QByteArray opened = openedConfig();
    // Trailing or leading spaces are reported as not staying as typed, and the add is taken back.
    // A value opening with a backtick or three double quotes is refused with its own message.
    const struct {
        const char* what;
        Provider provider;
        QMap<QString, QString> parameters;
        QString refusal;
    } adds[] = {
        {"a host with a space after it",
         sftp,
         {{"host", "example.org "}, {"user", "me"}},
         "The drive was not added: the Host field did not stay as it was typed."},
        {"an url with a space before it",
         webdav,
         {{"url", " http://127.0.0.1:9/"}},
         "The drive was not added: the Url field did not stay as it was typed."},
        {"a host in rclone's quotes",
         sftp,
         {{"host", R"("""example.org""")"}},
         "The Host field cannot begin with ` or three double quotes."},
        {"a user in rclone's other quotes",
         sftp,
         {{"host", "example.org"}, {"user", "`me"}},
         "The User field cannot begin with ` or three double quotes."},
    };
    for (const auto& row : adds) {
        SCOPED_TRACE(row.what);
        model_.setLastError(std::nullopt);
        runToCompletion(model_.addAccount(row.provider, "Box", row.parameters));
        EXPECT_EQ(model_.lastError(), row.refusal);
        EXPECT_EQ(model_.drives(), QList{kept_});
        EXPECT_EQ(remotes(), QStringList{"kept"});
        EXPECT_EQ(openedConfig(), opened);
    }

    // A trailing space on an edit: updateAccount reports notWritten, and the remote still points
    // at folder_ in the file.
    model_.setLastError(std::nullopt);
    QTemporaryDir elsewhere;
    EXPECT_EQ(runToCompletion(model_.updateAccount(kept_, {{"remote", elsewhere.path() + ' '}})),
              AppModel::SettingsWrite::notWritten);
    EXPECT_EQ(model_.lastError(),
              "Nothing was changed: the Folder field did not stay as it was typed.");
    EXPECT_EQ(runToCompletion(service().storedSettings("kept", DaemonPaths::rcloneConfigURL())),
              (QMap<QString, QString>{{"type", "alias"}, {"remote", folder_.path()}}));
}

// Every kind of drive added reads back from rclone's file exactly as it was sent (its secrets
// obscured).
TEST_F(SettingsFieldsFuse, EveryKindOfDriveReadsBackAsItWasSent) {
    // Mounting needs FUSE, so without it the test is skipped, not failed.
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir other;
    // The expected settings leave out the secrets, which are stored obscured. A Local Disk folder
    // is stored as an alias without its trailing slash. The space in "kept:sub folder", the ? ; #
    // in the WebDAV url, the quotes in the access key and the = in the s3 secret must all come
    // back unchanged.
    const struct {
        const char* name;
        Provider provider;
        QMap<QString, QString> parameters;
        QMap<QString, QString> stored;  // without the secrets
        QStringList secrets;
    } adds[] = {
        {"Disk",
         localDisk,
         {{"folder", other.path() + "/"}},
         {{"type", "alias"}, {"remote", other.path()}},
         {}},
        {"Alias",
         alias,
         {{"remote", "kept:sub folder"}},
         {{"type", "alias"}, {"remote", "kept:sub folder"}},
         {}},
        {"Box",
         sftp,
         {{"host", "127.0.0.1"}, {"port", "9"}, {"user", "me"}, {"pass", "p a s s"}},
         {{"type", "sftp"}, {"host", "127.0.0.1"}, {"port", "9"}, {"user", "me"}},
         {"pass"}},
        {"Dav",
         webdav,
         {{"url", "http://127.0.0.1:9/dav?a=b;c#d"}, {"vendor", "other"}},
         {{"type", "webdav"}, {"url", "http://127.0.0.1:9/dav?a=b;c#d"}, {"vendor", "other"}},
         {}},
        {"Bucket",
         s3,
         {{"provider", "Other"},
          {"access_key_id", "AKIA \"quoted\""},
          {"secret_access_key", "k=ey"},
          {"endpoint", "http://127.0.0.1:9"}},
         {{"type", "s3"},
          {"provider", "Other"},
          {"access_key_id", "AKIA \"quoted\""},
          {"secret_access_key", "k=ey"},
          {"endpoint", "http://127.0.0.1:9"}},
         {}},
        {"Vault",
         crypt,
         {{"remote", "kept:vault"}, {"password", "  spaced  "}},
         {{"type", "crypt"}, {"remote", "kept:vault"}},
         {"password"}},
    };
    for (const auto& row : adds) {
        SCOPED_TRACE(row.name);
        model_.setLastError(std::nullopt);
        runToCompletion(model_.addAccount(row.provider, row.name, row.parameters));
        EXPECT_FALSE(model_.lastError()) << model_.lastError().value_or("").toStdString();
        // The remote's name is the display name lowercased: "Box" is read as "box".
        QMap<QString, QString> stored = runToCompletion(
            service().storedSettings(QString(row.name).toLower(), DaemonPaths::rcloneConfigURL()));
        for (const QString& secret : row.secrets) {
            // take removes each secret, which must be non-empty, so that the rest can be compared
            // whole.
            EXPECT_FALSE(stored.take(secret).isEmpty());
        }
        EXPECT_EQ(stored, row.stored);
    }
    model_.setLastError(std::nullopt);
    // An encrypted drive over kept_ in folder "Private" gives a crypt remote on kept:Private, with
    // the encryption settings shown.
    runToCompletion(model_.addEncryptedDrive(kept_, "Private", "Private", "a passphrase", true));
    EXPECT_FALSE(model_.lastError()) << model_.lastError().value_or("").toStdString();
    QMap<QString, QString> stored =
        runToCompletion(service().storedSettings("private", DaemonPaths::rcloneConfigURL()));
    EXPECT_FALSE(stored.take("password").isEmpty());
    EXPECT_EQ(stored, (QMap<QString, QString>{{"type", "crypt"},
                                              {"remote", "kept:Private"},
                                              {"filename_encryption", "standard"},
                                              {"directory_name_encryption", "true"}}));
    // Eight is kept, the six adds and the encrypted drive.
    EXPECT_EQ(model_.drives().size(), 8);
}

}  // namespace
}  // namespace zephrilon
