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
void PrintTo(const State& state, std::ostream* out) {
    *out << "state(" << int(state.kind) << ", \"" << state.message.toStdString() << "\")";
}
}  // namespace zephrilon::ConfigEncryption

namespace {

const QByteArray twoRemotes =
    QByteArrayLiteral("[first]\ntype = memory\n\n[second]\ntype = alias\nremote = /tmp\n");
const QByteArray header = QByteArrayLiteral("# Encrypted rclone configuration File\n");

QString config() {
    return DaemonPaths::rcloneConfigURL();
}

void writeConfig(const QByteArray& content) {
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    writeFile(config(), content);
}

// Resources of the test's own, pointed to through ZEPHRILON_RESOURCES for one test.
class OtherResources {
public:
    OtherResources() : previous_(qgetenv("ZEPHRILON_RESOURCES")) {
        qputenv("ZEPHRILON_RESOURCES", QFile::encodeName(folder_.path()));
    }
    ~OtherResources() { qputenv("ZEPHRILON_RESOURCES", previous_); }

    void add(const QString& name, const QByteArray& script) {
        writeFile(folder_.path() + '/' + name, script);
        QFile::setPermissions(folder_.path() + '/' + name,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void removeFolder() { folder_.remove(); }

private:
    QTemporaryDir folder_;
    QByteArray previous_;
};

// Collects what the config category logs.
class ConfigLog {
public:
    ConfigLog() { previous_ = qInstallMessageHandler(&ConfigLog::handle); }
    ~ConfigLog() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (QByteArray(context.category) == "app.zephrilon.config") {
            lines().append(message);
        }
    }
    QtMessageHandler previous_ = nullptr;
};

class ConfigEncryptionTest : public fixtures::ServiceTest {};

}  // namespace

TEST_F(ConfigEncryptionTest, EncryptsAPlainFileOnceUnderAStoredPassword) {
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

    EXPECT_EQ(ConfigEncryption::ensureEncrypted(), State::alreadyEncrypted());
    EXPECT_EQ(readFile(config()), encrypted);
}

TEST_F(ConfigEncryptionTest, NeverMakesANewPasswordForAFileEncryptedUnderALostOne) {
    writeConfig(RcloneConfigCrypt::encrypt(twoRemotes, QStringLiteral("lost password")));
    const QByteArray before = readFile(config());
    EXPECT_EQ(ConfigEncryption::ensureEncrypted(),
              State::failed(QStringLiteral("No configuration password available.")));
    EXPECT_EQ(readFile(config()), before);
    EXPECT_FALSE(Secrets::read(Secrets::Key::configPassword));

    // Nor does the service install.
    DaemonController controller;
    controller.setProbeSchedule(1, std::chrono::milliseconds(0));
    runToCompletion(controller.install({}));
    EXPECT_FALSE(Secrets::read(Secrets::Key::configPassword));
    EXPECT_EQ(readFile(config()), before);
}

TEST_F(ConfigEncryptionTest, ReportsAFailingOrMissingServiceAndLeavesTheFilePlain) {
    writeConfig(twoRemotes);
    ConfigLog log;
    {
        OtherResources resources;
        resources.add(QStringLiteral("zephrilon-service"), "#!/bin/sh\nexit 3\n");
        resources.add(QStringLiteral("zephrilon-configpass.sh"), "#!/bin/sh\nexit 1\n");
        EXPECT_EQ(ConfigEncryption::ensureEncrypted(),
                  State::failed(QStringLiteral("The configuration could not be encrypted.")));
    }
    EXPECT_TRUE(
        ConfigLog::lines().contains(QStringLiteral("could not encrypt the config (exit 3)")))
        << ConfigLog::lines().join('\n').toStdString();
    {
        OtherResources resources;
        resources.removeFolder();
        EXPECT_EQ(ConfigEncryption::ensureEncrypted(),
                  State::failed(
                      QStringLiteral("The background service is missing. Reinstall Zephrilon.")));
    }
    EXPECT_EQ(readFile(config()), twoRemotes);
}

TEST_F(ConfigEncryptionTest, TheRunningServiceKeepsWorkingWithTheEncryptedFile) {
    writeConfig(twoRemotes);
    DaemonController controller;
    controller.setProbeSchedule(75, std::chrono::milliseconds(200));
    runToCompletion(controller.install({}));
    ASSERT_EQ(controller.state().kind, DaemonController::State::Case::running);
    const auto endpoint = RuntimeConfig::read(*RuntimeConfig::defaultURL())->endpoint;
    const RcloneClient client(endpoint.baseURL(), QString(), endpoint.user, endpoint.token);
    const auto remotes = [&] {
        const QByteArray reply =
            runToCompletion(client.post(QStringLiteral("config/listremotes"), {}));
        QStringList names;
        for (const QJsonValue& name :
             QJsonDocument::fromJson(reply).object().value(QStringLiteral("remotes")).toArray()) {
            names.append(name.toString());
        }
        return names;
    };
    ASSERT_EQ(remotes(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));

    ASSERT_EQ(ConfigEncryption::ensureEncrypted(), State::encryptedNow());
    // The service rereads the changed file through its password command.
    EXPECT_EQ(remotes(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    runToCompletion(client.post(QStringLiteral("config/create"),
                                QJsonObject{{QStringLiteral("name"), QStringLiteral("third")},
                                            {QStringLiteral("type"), QStringLiteral("memory")},
                                            {QStringLiteral("parameters"), QJsonObject{}}}));
    EXPECT_EQ(remotes(), (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                      QStringLiteral("third")}));

    const QByteArray file = readFile(config());
    EXPECT_TRUE(file.startsWith(header));
    EXPECT_FALSE(file.contains("third"));
    EXPECT_EQ(
        fixtures::rcloneRemotes(config(), resource(QStringLiteral("zephrilon-configpass.sh"))),
        (QStringList{QStringLiteral("first:"), QStringLiteral("second:"),
                     QStringLiteral("third:")}));
}
