// Adds and edits while rclone's configuration cannot be kept encrypted (the secret store's
// configuration password cannot be read): each is refused with what to do, and no secret is
// left in the plain file.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "InstalledService.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "Shared/Secrets/Secrets.h"
#include "support/ServedFolder.h"

namespace zephrilon {
namespace {

using fixtures::remotes;

const Provider sftp{"sftp", "SSH/SFTP", {}};

// The edit of the drive's settings, as an add's task.
QCoro::Task<void> edit(AppModel& model, RuntimeConfig::Drive drive,
                       QMap<QString, QString> changes) {
    co_await model.updateAccount(std::move(drive), std::move(changes));
}

class PlainSecretsRclone : public fixtures::InstalledServiceTest {
protected:
    // The file store's item of the configuration password, made a folder: it cannot be read.
    static void breakConfigPassword() {
        const QString item = Paths::supportFolder() + "/secrets/Zephrilon~config-password";
        ASSERT_TRUE(QFile::exists(item));
        ASSERT_TRUE(QFile::remove(item));
        ASSERT_TRUE(QDir().mkdir(item));
    }

    static QByteArray configuration() { return fixtures::readFile(DaemonPaths::rcloneConfigURL()); }
};

TEST_F(PlainSecretsRclone, AnAddOrEditThatWouldLeaveSecretsInAPlainFileIsUndone) {
    QTemporaryDir folder;
    fixtures::ServedFolder server(fixtures::ServedFolder::Protocol::sftp, folder.path());
    ASSERT_FALSE(ConfigEncryption::configFileIsEncrypted());
    // A drive made while the password still reads (the file stays plain until an add).
    const RuntimeConfig::Drive base{"app.zephrilon.base", "Base", "base:", "local"};
    runToCompletion(
        serviceClient(QString())->createRemote("base", "alias", {{"remote", folder.path()}}));
    model_.setDrives({base});
    ASSERT_NO_FATAL_FAILURE(breakConfigPassword());

    const QString refusal =
        "Zephrilon cannot read the password that keeps your drive settings encrypted "
        "(Keyring error -36: cannot read %1: %2). Make that file readable to you, then %3.";
    const struct {
        const char* name;
        std::function<QCoro::Task<void>()> run;
        const char* retry;
    } cases[] = {
        {"an sftp drive",
         [&] { return model_.addAccount(sftp, "Server", server.remoteParameters()); },
         "add the drive again"},
        {"an encrypted drive",
         [&] { return model_.addEncryptedDrive(base, "Private", "Vault", "correct horse", true); },
         "add the drive again"},
        {"an edit",
         [&] {
             return edit(model_, base, {{"remote", folder.path() + "/inside"}});
         },
         "save the settings again"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        model_.setLastError(std::nullopt);
        runToCompletion(row.run());
        const QString error = model_.lastError().value_or(QString());
        EXPECT_TRUE(error.startsWith(refusal.section('%', 0, 0))) << error.toStdString();
        EXPECT_TRUE(
            error.endsWith(QString(". Make that file readable to you, then ") + row.retry + '.'))
            << error.toStdString();
        EXPECT_FALSE(model_.isBusy());
        EXPECT_EQ(model_.drives(), QList{base});
        EXPECT_EQ(remotes(), QStringList{"base"});
        const QByteArray written = configuration();
        EXPECT_FALSE(written.contains("pass =")) << written.toStdString();
        EXPECT_FALSE(written.contains("password =")) << written.toStdString();
        EXPECT_FALSE(written.contains("inside")) << written.toStdString();
    }
}

}  // namespace
}  // namespace zephrilon
