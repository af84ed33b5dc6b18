/*
 * Tests that ConfigEncryption::ensureEncrypted turns the service's plain rclone config into
 * rclone's encrypted format under a password it creates and stores in Secrets. They also check
 * that it leaves encrypted files alone, never makes a password for a file encrypted under an
 * unknown one, and reports failing or missing resources. writeConfig creates the private support
 * folder and writes the file. OtherResources repoints ZEPHRILON_RESOURCES for one scope, to fake
 * scripts or a copy in an awkward path. serviceRemotes asks the running service what it lists, and
 * rcloneRemotes has rclone read the file through the password script, so both the daemon and
 * rclone confirm the result.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DaemonController.h"
#include "DaemonTestSupport.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Rclone/RcloneConfigCrypt.h"
#include "Shared/Secrets/Secrets.h"

using namespace zephrilon;
using fixtures::readFile;
using fixtures::resource;
using fixtures::writeFile;
using State = ConfigEncryption::State;

namespace zephrilon::ConfigEncryption {
// In ConfigEncryption's namespace so googletest finds it for State; the kind prints as its integer
// value.
void PrintTo(const State& state, std::ostream* out) {
    *out << "state(" << int(state.kind) << ", \"" << state.message.toStdString() << "\")";
}
}  // namespace zephrilon::ConfigEncryption

namespace {

// Its "memory" text is what the tests look for to tell that content is no longer readable in the
// file.
const QByteArray twoRemotes =
    QByteArrayLiteral("[first]\ntype = memory\n\n[second]\ntype = alias\nremote = /tmp\n");
// The first line rclone's encrypted format starts with.
const QByteArray header = QByteArrayLiteral("# Encrypted rclone configuration File\n");

QString config() {
    return DaemonPaths::rcloneConfigURL();
}

// An ASSERT failure here ends only this helper, not the calling test.
void writeConfig(const QByteArray& content) {
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    writeFile(config(), content);
}

// Resources of the test's own, in a folder `name` inside a temporary one, pointed to through
// ZEPHRILON_RESOURCES for one test.
class OtherResources {
public:
    // previous_ is read before qputenv overwrites the variable; path_ uses folder_.path(), which
    // works because folder_ is declared, and so constructed, first.
    explicit OtherResources(const QString& name = QStringLiteral("resources"))
        : previous_(qgetenv("ZEPHRILON_RESOURCES")), path_(folder_.path() + '/' + name) {
        EXPECT_TRUE(QDir().mkpath(path_));
        qputenv("ZEPHRILON_RESOURCES", QFile::encodeName(path_));
    }
    // Puts back the value read in the constructor.
    ~OtherResources() { qputenv("ZEPHRILON_RESOURCES", previous_); }

    const QString& path() const { return path_; }
    // Owner-only read, write and execute, so the script can be started as a program.
    void add(const QString& name, const QByteArray& script) {
        writeFile(path_ + '/' + name, script);
        QFile::setPermissions(path_ + '/' + name,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Copies every file of `folder` (modes included).
    void addAll(const QString& folder) {
        // Copies regular files only; subfolders are left out.
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            EXPECT_TRUE(QFile::copy(folder + '/' + name, path_ + '/' + name)) << name.toStdString();
        }
    }
    // Deletes the folder while the variable still points at it, so resource lookups find nothing.
    void removeFolder() { folder_.remove(); }

private:
    QTemporaryDir folder_;
    QByteArray previous_;
    QString path_;
};

// The remotes the running service lists.
QStringList serviceRemotes() {
    // Uses the endpoint recorded in the runtime config; names come back without the trailing colon
    // that rcloneRemotes shows.
    const auto endpoint = RuntimeConfig::read(*RuntimeConfig::defaultURL())->endpoint;
    const RcloneClient client(endpoint.baseURL(), QString(), endpoint.user, endpoint.token);
    const QByteArray reply = runToCompletion(client.post(QStringLiteral("config/listremotes"), {}));
    QStringList names;
    for (const QJsonValue& name :
         QJsonDocument::fromJson(reply).object().value(QStringLiteral("remotes")).toArray()) {
        names.append(name.toString());
    }
    return names;
}

// Named subclass so these tests get ServiceTest's setup under their own suite name.
class ConfigEncryptionTest : public fixtures::ServiceTest {};

}  // namespace

TEST_F(ConfigEncryptionTest, EncryptsAPlainFileOnceUnderAStoredPassword) {
    // With no config file, nothing is encrypted and no password is stored.
    EXPECT_EQ(ConfigEncryption::ensureEncrypted(), State::noConfigFile());
    EXPECT_FALSE(Secrets::read(Secrets::Key::configPassword));  // nothing ran, nothing made

    writeConfig(twoRemotes);
    EXPECT_EQ(ConfigEncryption::ensureEncrypted(), State::encryptedNow());
    const auto password = Secrets::read(Secrets::Key::configPassword);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->size(), 43);
    const QByteArray encrypted = readFile(config());
    EXPECT_TRUE(encrypted.startsWith(header));
    EXPECT_FALSE(encrypted.contains("memory"));
    EXPECT_TRUE(ConfigEncryption::configFileIsEncrypted());

    // rclone reads it through the password command, which finds the password in the secret
    // store (no ZEPHRILON_CONFIG_PASS here).
    EXPECT_EQ(
        fixtures::rcloneRemotes(config(), resource(QStringLiteral("zephrilon-configpass.sh"))),
        (QStringList{QStringLiteral("first:"), QStringLiteral("second:")}));

    // The file must stay byte for byte the same: encrypting again would use a fresh nonce and
    // change it.
    EXPECT_EQ(ConfigEncryption::ensureEncrypted(), State::alreadyEncrypted());
    EXPECT_EQ(readFile(config()), encrypted);
}

// The file is encrypted under a password the store does not hold; the call must fail, leave the
// file untouched and create no secret.
TEST_F(ConfigEncryptionTest, NeverMakesANewPasswordForAFileEncryptedUnderALostOne) {
    writeConfig(RcloneConfigCrypt::encrypt(twoRemotes, QStringLiteral("lost password")));
    const QByteArray before = readFile(config());
    EXPECT_EQ(ConfigEncryption::ensureEncrypted(),
              State::failed(QStringLiteral("No configuration password available.")));
    EXPECT_EQ(readFile(config()), before);
    EXPECT_FALSE(Secrets::read(Secrets::Key::configPassword));

    // Nor does the service install.
    DaemonController controller;
    // Kept to a single probe without delay; this test checks only the secret and the file after
    // the install.
    controller.setProbeSchedule(1, std::chrono::milliseconds(0));
    runToCompletion(controller.install({}));
    EXPECT_FALSE(Secrets::read(Secrets::Key::configPassword));
    EXPECT_EQ(readFile(config()), before);
}

TEST_F(ConfigEncryptionTest, ReportsAFailingOrMissingServiceAndLeavesTheFilePlain) {
    writeConfig(twoRemotes);
    // Created before both scopes below, so it holds the messages of both attempts.
    const fixtures::CategoryLog log("app.zephrilon.config");
    {
        OtherResources resources;
        // The fake service exits with status 3, which the log line is expected to report.
        resources.add(QStringLiteral("zephrilon-service"), "#!/bin/sh\nexit 3\n");
        resources.add(QStringLiteral("zephrilon-configpass.sh"), "#!/bin/sh\nexit 1\n");
        EXPECT_EQ(ConfigEncryption::ensureEncrypted(),
                  State::failed(QStringLiteral("The configuration could not be encrypted.")));
    }
    EXPECT_TRUE(log.lines().contains(QStringLiteral("could not encrypt the config (exit 3)")))
        << log.lines().join('\n').toStdString();
    {
        OtherResources resources;
        // With the resource folder gone, the service launcher cannot be found at all.
        resources.removeFolder();
        EXPECT_EQ(ConfigEncryption::ensureEncrypted(),
                  State::failed(
                      QStringLiteral("The background service is missing. Reinstall Zephrilon.")));
    }
    // Neither failure touched the plain file.
    EXPECT_EQ(readFile(config()), twoRemotes);
}

TEST_F(ConfigEncryptionTest, TheRunningServiceKeepsWorkingWithTheEncryptedFile) {
    writeConfig(twoRemotes);
    DaemonController controller;
    controller.setProbeSchedule(75, std::chrono::milliseconds(200));
    runToCompletion(controller.install({}));
    ASSERT_EQ(controller.state().kind, DaemonController::State::Case::running);
    // A client on the daemon's endpoint, used below to add a remote through the service.
    const auto endpoint = RuntimeConfig::read(*RuntimeConfig::defaultURL())->endpoint;
    const RcloneClient client(endpoint.baseURL(), QString(), endpoint.user, endpoint.token);
    ASSERT_EQ(serviceRemotes(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    // Encrypts while the service is running, so the next listing shows whether the service can
    // still read the file.
    ASSERT_EQ(ConfigEncryption::ensureEncrypted(), State::encryptedNow());
    // The service rereads the changed file through its password command.
    EXPECT_EQ(serviceRemotes(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    runToCompletion(client.post(QStringLiteral("config/create"),
                                QJsonObject{{QStringLiteral("name"), QStringLiteral("third")},
                                            {QStringLiteral("type"), QStringLiteral("memory")},
                                            {QStringLiteral("parameters"), QJsonObject{}}}));
    EXPECT_EQ(serviceRemotes(), (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                             QStringLiteral("third")}));

    // The remote added through the service is on disk but not as plain text, and rclone reads it
    // back through the password script.
    const QByteArray file = readFile(config());
    EXPECT_TRUE(file.startsWith(header));
    EXPECT_FALSE(file.contains("third"));
    EXPECT_EQ(
        fixtures::rcloneRemotes(config(), resource(QStringLiteral("zephrilon-configpass.sh"))),
        (QStringList{QStringLiteral("first:"), QStringLiteral("second:"),
                     QStringLiteral("third:")}));
}

// rclone splits its password command at spaces, and refuses a bare quote: the service and the
// encryption both work from a folder whose path has both, and a single quote too.
TEST_F(ConfigEncryptionTest, WorksFromAFolderWithSpacesAndQuotesInItsPath) {
    // Read before OtherResources repoints ZEPHRILON_RESOURCES, so the copy comes from the app's
    // own resources.
    const QString appResources = Paths::resourcesFolder();
    // The folder name holds spaces, double quotes and an apostrophe.
    OtherResources resources(QStringLiteral("Zephrilon's \"own\" apps/share zephrilon"));
    resources.addAll(appResources);
    writeConfig(twoRemotes);
    DaemonController controller;
    controller.setProbeSchedule(75, std::chrono::milliseconds(200));
    runToCompletion(controller.install({}));
    ASSERT_EQ(controller.state().kind, DaemonController::State::Case::running)
        << controller.state().text.toStdString();

    ASSERT_EQ(ConfigEncryption::ensureEncrypted(), State::encryptedNow());
    EXPECT_TRUE(readFile(config()).startsWith(header));
    EXPECT_EQ(ConfigEncryption::ensureEncrypted(), State::alreadyEncrypted());
    // rclone itself takes the quoted command for one program, and so does the running service,
    // which rereads the changed file through the password command of its own definition.
    const QString script = resources.path() + QStringLiteral("/zephrilon-configpass.sh");
    // The command string comes from passwordCommand, whose quoting makes rclone run the script as
    // one program despite the path.
    EXPECT_EQ(fixtures::rcloneRemotes(config(), ConfigEncryption::passwordCommand(script)),
              (QStringList{QStringLiteral("first:"), QStringLiteral("second:")}));
    EXPECT_EQ(serviceRemotes(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}
