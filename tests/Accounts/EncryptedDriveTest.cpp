/*
 * Tests AppModel::addEncryptedDrive against a real rclone service, in two fixtures.
 * EncryptedDriveRclone points the runtime configuration at a service the test starts itself, and
 * checks refusals, an unreachable service and the cleanup that follows. EncryptedDriveFuse builds
 * on an alias drive added through the installed service. It then checks the crypt remote's stored
 * settings, that files land encrypted through the mounts, and that the passphrase reaches no file
 * or log line. It also checks that a folder already holding encrypted files only takes the
 * passphrase that opens them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "AccountsTesting.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/DriveClient.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"
#include "InstalledService.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/TestApplication.h"
#include "support/TestHome.h"

namespace zephrilon {
namespace {

using namespace std::chrono_literals;
using fixtures::mountPointOf;
using fixtures::remotes;

// Both outer spaces are kept on purpose: the reveal check expects them back untouched, while the
// leak checks search for the trimmed core, which matches whether or not spaces were stripped.
const QString passphrase = QStringLiteral("  correct horse battery  ");

// The refusals that come before anything is sent, against a service of the test's own.
class EncryptedDriveRclone : public testing::Test {
protected:
    void SetUp() override {
        // Points the model at this test's own service; removing this file later is what makes the
        // model answer that the service is not running.
        RuntimeConfig{1, {service_.port(), service_.user(), service_.password()}, {}}.write(
            *RuntimeConfig::defaultURL());
        // The base is the only drive, so every check that the drive list is unchanged compares
        // against a list of one.
        model_.setDrives({base_});
    }

    // Thaws a service the test froze, also when the test failed.
    void TearDown() override {
        // Set only after SIGSTOP succeeded, so a service that was never stopped gets no SIGCONT.
        if (frozen_) {
            ::kill(pid_t(service_.pid()), SIGCONT);
        }
        // The timeout is set through a static call, so it would otherwise carry the 1.5 s of
        // freeze() into later tests of the process.
        RcloneClient::setTransferTimeout(60s);
    }

    // Only the folder varies; the display name "Encrypted" is what yields the remote name
    // "encrypted" seen in the cleanup log line.
    QCoro::Task<void> add(QString folder) {
        return model_.addEncryptedDrive(base_, std::move(folder), "Encrypted", passphrase, true);
    }

    // Stops the test's own service (SIGSTOP, by its pid): it takes requests and never answers,
    // so each one fails after a short transfer timeout.
    void freeze() {
        RcloneClient::setTransferTimeout(1500ms);
        // A failed ASSERT here leaves only freeze(), not the test, and frozen_ stays false.
        ASSERT_EQ(::kill(pid_t(service_.pid()), SIGSTOP), 0);
        frozen_ = true;
    }

    bool frozen_ = false;
    fixtures::RcloneService service_;
    const RuntimeConfig::Drive base_ = fixtures::localDrive("Base");
    AppModel model_;
};

TEST_F(EncryptedDriveRclone, AFolderOfSpacesAndSlashesIsRefusedBeforeAnyRequest) {
    // Each of these becomes empty once spaces and slashes are stripped.
    for (const char* folder : {"/", "   ", " / /", ""}) {
        SCOPED_TRACE(folder);
        // Cleared so each row sees only its own error, not the previous row's.
        model_.setLastError(std::nullopt);
        QSignalSpy busy(&model_, &AppModel::isBusyChanged);
        runToCompletion(add(folder));
        EXPECT_EQ(model_.lastError(), "Choose a folder to encrypt into.");
        // Two changes, on then off, even for a refusal that sends nothing.
        EXPECT_EQ(busy.count(), 2);
        EXPECT_EQ(model_.drives(), QList{base_});
        // Only the service's own two remotes remain, so no crypt remote was created.
        EXPECT_EQ(remotes(), (QStringList{"local", "mem"}));
    }

    // Without the service's file that comes first, whatever the folder.
    ASSERT_TRUE(QFile::remove(*RuntimeConfig::defaultURL()));
    // "/" alone would be refused as an empty folder; the missing configuration is reported
    // instead.
    runToCompletion(add("/"));
    EXPECT_EQ(model_.lastError(), "The background service is not running.");
    EXPECT_EQ(model_.drives(), QList{base_});
}

TEST_F(EncryptedDriveRclone, AServiceThatDoesNotAnswerGivesTheGenericSentenceAndADeletion) {
    freeze();
    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    QStringList lines;
    {
        // The log captures the category only while it lives, so its lines are read inside this
        // block.
        fixtures::CategoryLog log("app.zephrilon.model");
        runToCompletion(add("Private"));
        lines = log.lines();
    }
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(model_.lastError(), "The background service did not answer in time.");
    EXPECT_EQ(model_.drives(), QList{base_});
    EXPECT_FALSE(model_.isBusy());
    // Exactly two lines, in this order: the attempt to delete the half-made remote, then the
    // failure itself.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("could not delete the remote encrypted: unreachable("));
    EXPECT_TRUE(lines[1].startsWith("add encrypted drive failed: unreachable("));
    for (const QString& line : lines) {
        // Searching for the trimmed form catches the passphrase with or without its outer spaces.
        EXPECT_FALSE(line.contains(passphrase.trimmed())) << line.toStdString();
    }
}

// Encrypted drives over a drive the model added, through the service its own controller
// installed, mounted as the app mounts them.
class EncryptedDriveFuse : public fixtures::InstalledServiceTest {
protected:
    void SetUp() override {
        InstalledServiceTest::SetUp();
        // The alias account becomes the remote "base", the name the crypt remotes below point
        // into.
        runToCompletion(
            model_.addAccount({"alias", "Alias", {}}, "Base", {{"remote", baseFolder_.path()}}));
        ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
        // The first and only drive after adding the account.
        base_ = model_.drives().value(0);
    }

    // Fetches a remote's settings from the service and flattens each JSON value to a string; a
    // value that is not a string becomes empty under QJsonValue::toString.
    QMap<QString, QString> stored(const QString& remote) const {
        const QByteArray reply =
            runToCompletion(serviceClient(QString())->post("config/get", {{"name", remote}}));
        QMap<QString, QString> settings;
        const QJsonObject object = QJsonDocument::fromJson(reply).object();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            settings.insert(it.key(), it.value().toString());
        }
        return settings;
    }

    // The files beneath `folder` of the base drive, by name, once one is there.
    QStringList encryptedFiles(const QString& folder) const {
        QStringList names;
        // Polls until at least one file shows up or the helper's limit of 20 runs out; an empty
        // list comes back if none did.
        fixtures::processEventsUntil(
            [&] {
                names = QDir(baseFolder_.filePath(folder)).entryList(QDir::Files);
                return !names.isEmpty();
            },
            20);
        return names;
    }

    // Records the URLs the app asks to open; the failure test expects only the base drive's.
    fixtures::OpenedURLs opened_;
    QTemporaryDir baseFolder_;
    RuntimeConfig::Drive base_;
};

TEST_F(EncryptedDriveFuse, TheCryptRemoteHoldsFourParametersAndFilesLandEncrypted) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    fixtures::CategoryLog log("app.zephrilon.model");
    // Folders are trimmed of spaces and outer slashes: " /Private/ " becomes "base:Private", and "
    // Two words/" keeps its inner space as "base:Two words".
    const struct {
        const char* folder;
        const char* displayName;
        bool encryptNames;
        const char* remote;  // of the base drive, as stored
        const char* fileNames;
        const char* directoryNames;
        const char* created;  // the remote's name
    } cases[] = {
        {" /Private/ ", "Encrypted", true, "base:Private", "standard", "true", "encrypted"},
        {"Backups/Secure", "encrypted", false, "base:Backups/Secure", "off", "false",
         "encrypted-2"},
        {" Two words/", "Words", true, "base:Two words", "standard", "true", "words"},
    };
    // Grows by one drive per row, so each row also checks that earlier drives stay in place and in
    // order.
    QList<RuntimeConfig::Drive> expected{base_};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.displayName);
        QSignalSpy busy(&model_, &AppModel::isBusyChanged);
        runToCompletion(model_.addEncryptedDrive(base_, row.folder, row.displayName, passphrase,
                                                 row.encryptNames));
        ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
        EXPECT_EQ(busy.count(), 2);
        // Remote names come from the display name in lower case; "encrypted" is taken by the first
        // row, so the second gets "encrypted-2".
        const QString name = row.created;
        expected.append({"app.zephrilon." + name, row.displayName, name + ':', "crypt"});
        EXPECT_EQ(model_.drives(), expected);
        // The same list must be written to the runtime configuration, not only held by the model.
        EXPECT_EQ(RuntimeConfig::readDefault()->drives, expected);

        QMap<QString, QString> settings = stored(name);
        // The obscured password is taken out so the remaining settings can be compared exactly;
        // any extra stored key would fail the comparison.
        const QString obscured = settings.take("password");
        EXPECT_EQ(settings,
                  (QMap<QString, QString>{{"type", "crypt"},
                                          {"remote", row.remote},
                                          {"filename_encryption", row.fileNames},
                                          {"directory_name_encryption", row.directoryNames}}));
        // The service obscured the passphrase, outer spaces and all.
        EXPECT_NE(obscured, passphrase);
        // An obscured value may begin with "-": after "--" it is never read as a flag.
        const fixtures::Run revealed = fixtures::runProgram("rclone", {"reveal", "--", obscured});
        // reveal prints a trailing newline; the passphrase must come back with its outer spaces.
        EXPECT_EQ(revealed.output, passphrase.toUtf8() + '\n');
    }
    // Polled and watched from now on, as any new drive.
    EXPECT_EQ(model_.poller().drives(), expected);

    // A file written through each mount lands in the base folder encrypted, its name too when
    // names are encrypted.
    const QByteArray text = "the plain text of the file";
    // Mount points are named by display name, so "Encrypted" and "encrypted" are two separate
    // mounts.
    fixtures::writeFile(mountPointOf("Encrypted") + "/a.txt", text);
    fixtures::writeFile(mountPointOf("encrypted") + "/a.txt", text);
    const QStringList hidden = encryptedFiles("Private");
    ASSERT_EQ(hidden.size(), 1);
    EXPECT_FALSE(hidden[0].contains("a.txt")) << hidden[0].toStdString();
    // With names left plain, the stored file keeps its name plus the ".bin" suffix.
    EXPECT_EQ(encryptedFiles("Backups/Secure"), QStringList{"a.txt.bin"});
    for (const QString& path : {baseFolder_.filePath("Private/" + hidden[0]),
                                baseFolder_.filePath("Backups/Secure/a.txt.bin")}) {
        const QByteArray stored = fixtures::readFile(path);
        // Each stored file must begin with the 8 header bytes given here and must not hold the
        // plain text.
        EXPECT_TRUE(stored.startsWith(QByteArray("RCLONE\0\0", 8))) << path.toStdString();
        EXPECT_FALSE(stored.contains(text));
    }
    // Reading back through the mount yields the plain text.
    EXPECT_EQ(fixtures::readFile(mountPointOf("Encrypted") + "/a.txt"), text);

    // The passphrase is in no file of the test's HOME (the drives' mounts aside) and in no line
    // the model logged.
    const QByteArray secret = passphrase.trimmed().toUtf8();
    QDirIterator files(fixtures::TestHome::path(), QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        // The trailing '/' keeps a sibling whose name merely begins with the same text from being
        // skipped.
        if (path.startsWith(Paths::cloudStorage() + '/') || !files.fileInfo().isFile()) {
            continue;
        }
        ++read;
        EXPECT_FALSE(fixtures::readFile(path).contains(secret)) << path.toStdString();
    }
    // More than five files read shows the scan covered real state, not a nearly empty HOME.
    EXPECT_GT(read, 5);
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.toUtf8().contains(secret)) << line.toStdString();
    }
}

TEST_F(EncryptedDriveFuse, ADriveThatCannotBeAddedLeavesNoRemote) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // A folder that already holds a file sits where the "Blocked" drive would mount, which makes
    // adding that drive fail.
    ASSERT_TRUE(QDir().mkpath(mountPointOf("Blocked")));
    fixtures::writeFile(mountPointOf("Blocked") + "/kept.txt", "kept");
    fixtures::CategoryLog log("app.zephrilon.model");
    runToCompletion(model_.addEncryptedDrive(base_, "Vault", "Blocked", passphrase, true));
    ASSERT_TRUE(model_.lastError());
    EXPECT_FALSE(model_.lastError()->isEmpty());
    EXPECT_FALSE(model_.isBusy());
    EXPECT_EQ(model_.drives(), QList{base_});
    EXPECT_EQ(RuntimeConfig::readDefault()->drives, QList{base_});
    // Only the base remote remains, so the crypt remote made along the way was removed.
    EXPECT_EQ(remotes(), QStringList{"base"});
    EXPECT_TRUE(log.lines().last().startsWith("add encrypted drive failed: "))
        << log.lines().join('\n').toStdString();
    // The file already in that folder must survive the failed attempt.
    EXPECT_EQ(fixtures::readFile(mountPointOf("Blocked") + "/kept.txt"), "kept");
    EXPECT_EQ(opened_.urls.size(), 1);  // the base drive's folder only
}

// A folder that holds files encrypted already takes a new drive only with the settings that
// open them: a passphrase typed wrong is refused, before anything is added.
TEST_F(EncryptedDriveFuse, AFolderOfFilesTakesOnlyThePassphraseThatOpensThem) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir source;
    fixtures::writeFile(source.filePath("plan.txt"), "the plan");
    // Differs from the passphrase only in the case of its last letter.
    const QString typo = QStringLiteral("  correct horse batterY  ");
    const struct {
        const char* folder;
        bool encryptNames;
        const char* first;  // the remote of the drive that wrote the files
        const char* again;  // the remote of the drive added again
    } cases[] = {
        {"Private", true, "vault", "vault-again"},
        {"Plain names", false, "plain", "plain-again"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.folder);
        model_.setLastError(std::nullopt);
        const QString name = row.first;
        runToCompletion(
            model_.addEncryptedDrive(base_, row.folder, name, passphrase, row.encryptNames));
        ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
        // Puts a file two folders deep through the first drive, so the base folder holds encrypted
        // content for the second drive to be checked against.
        runToCompletion(serviceClient(QString())->post("operations/copyfile",
                                                       {{"srcFs", source.path()},
                                                        {"srcRemote", "plan.txt"},
                                                        {"dstFs", name + ':'},
                                                        {"dstRemote", "Docs/Deeper/plan.txt"}}));
        const QList<RuntimeConfig::Drive> drives = model_.drives();
        const QStringList before = remotes();

        // A second drive over the same folder with the wrong passphrase must be refused.
        runToCompletion(
            model_.addEncryptedDrive(base_, row.folder, row.again, typo, row.encryptNames));
        EXPECT_EQ(model_.lastError(),
                  "This passphrase does not open the files already in that folder.");
        EXPECT_EQ(model_.drives(), drives);
        // The refusal leaves no extra remote behind, and no drive.
        EXPECT_EQ(remotes(), before);
        EXPECT_FALSE(model_.isBusy());

        model_.setLastError(std::nullopt);
        // With the right passphrase the second drive is accepted.
        runToCompletion(
            model_.addEncryptedDrive(base_, row.folder, row.again, passphrase, row.encryptNames));
        ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
        const QList<RcloneEntry> listed =
            runToCompletion(serviceClient(QString(row.again) + ':')->list("Docs/Deeper"));
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed[0].name, "plan.txt");
    }
}

}  // namespace
}  // namespace zephrilon
