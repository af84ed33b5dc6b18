/*
 * Exercises AppModel's account editing end to end. EditAccountRclone points runtime.json at its
 * own rclone service and creates one s3 remote, "backups". With it the tests read settings, update
 * them, and see an encrypted drive's change refused when its files would no longer open.
 * EditAccountFuse adds alias drives over a temporary folder through the model and catalogues
 * "notes.txt" for each. With mounts and file provider domains in place, it renames and removes
 * drives, checking mounts, registry entries, catalog rows, staged changes, agent state and
 * removals finished by a later bootstrap. The model's removal step hook lets a test act at, or
 * stop at, a named step. HeldPool keeps work started on the global thread pool waiting.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUuid>

#include "../Agent/BridgeTesting.h"
#include "AccountsTesting.h"
#include "App/Agent/AgentFiles.h"
#include "App/Agent/AgentServer.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/CrawlService.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Model/AppModel.h"
#include "App/Model/DriveRemovals.h"
#include "InstalledService.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/Desktop/SearchableIndex.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using namespace std::chrono_literals;
using fixtures::mountPointOf;
using fixtures::mountsAt;
using fixtures::remotes;

// A provider with no options. addAccount with it and a "remote" parameter makes a drive over any
// folder.
const Provider alias{"alias", "Alias for an existing remote", {}};

// An s3 remote of the test's service, whose endpoint is a loopback port nothing serves.
const RuntimeConfig::Drive backups{"app.zephrilon.backups", "Backups", "backups:", "s3"};
// Parameters of the backups remote. settings() is expected to return exactly these, plus its type.
const QJsonObject backupsSettings{
    {"provider", "Other"},
    {"access_key_id", "AKIAEXAMPLE"},
    {"secret_access_key", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
    {"endpoint", "http://127.0.0.1:9"},
    {"region", "us-east-1"},
};

// Turns each JSON value into its string. Under QJsonValue::toString, a non-string value becomes an
// empty string.
QMap<QString, QString> stringMap(const QJsonObject& object) {
    QMap<QString, QString> map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

// Reading and writing settings, against a service of the test's own.
class EditAccountRclone : public testing::Test {
protected:
    void SetUp() override {
        // Writes runtime.json with this service's port and credentials, so the model's client
        // reaches this service. Then it creates backups and makes it the model's only drive.
        RuntimeConfig{1, {service_.port(), service_.user(), service_.password()}, {}}.write(
            *RuntimeConfig::defaultURL());
        createBackups();
        model_.setDrives({backups});
    }

    void createBackups(const QJsonObject& extra = {}) {
        // Keys in extra replace or add to the base settings.
        QJsonObject parameters = backupsSettings;
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) {
            parameters.insert(it.key(), it.value());
        }
        // obscure has rclone obscure passwords given in plain text; nonInteractive keeps creation
        // from stopping to ask questions.
        service_.call("config/create",
                      {{"name", "backups"},
                       {"type", "s3"},
                       {"parameters", parameters},
                       {"opt", QJsonObject{{"obscure", true}, {"nonInteractive", true}}}});
    }

    QMap<QString, QString> stored() const {
        // Reads the stored settings straight from the service, without going through the model.
        return stringMap(service_.call("config/get", {{"name", "backups"}}));
    }

    fixtures::RcloneService service_;
    AppModel model_;
};

TEST_F(EditAccountRclone, SettingsAreTheRemotesOwnOrEmpty) {
    // Reading settings never changes busy, and none of the three reads sets lastError. The remote
    // deleted and runtime.json missing both give an empty map.
    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    QMap<QString, QString> expected = stringMap(backupsSettings);
    // config/get returns the type beside the parameters.
    expected.insert("type", "s3");
    EXPECT_EQ(runToCompletion(model_.settings(backups)), expected);

    // Deleted behind the app's back.
    service_.call("config/delete", {{"name", "backups"}});
    EXPECT_EQ(runToCompletion(model_.settings(backups)), (QMap<QString, QString>{}));

    // Without "runtime.json".
    createBackups();
    // Without runtime.json the model has no way to reach the service.
    ASSERT_TRUE(QFile::remove(*RuntimeConfig::defaultURL()));
    EXPECT_EQ(runToCompletion(model_.settings(backups)), (QMap<QString, QString>{}));

    EXPECT_EQ(busy.count(), 0);
    EXPECT_FALSE(model_.lastError());
}

TEST_F(EditAccountRclone, AnUpdateChangesTheGivenKeysAloneButNeverTypeOrToken) {
    const QString token = R"({"access_token":"kept","expiry":"2030-01-01T00:00:00Z"})";
    // A stored token lets the test show that an update leaves it alone.
    createBackups({{"token", token}});
    QMap<QString, QString> before = stored();
    ASSERT_EQ(before.value("token"), token);

    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    // Asks to change region, type and token. Only region is written. Busy turns on and off, which
    // is two changes, and every other stored value stays as it was.
    runToCompletion(model_.updateAccount(
        backups, {{"region", "eu-west-1"},
                  {"type", "local"},
                  {"token", R"({"access_token":"stale","expiry":"2020-01-01T00:00:00Z"})"}}));
    EXPECT_EQ(busy.count(), 2);
    EXPECT_FALSE(model_.lastError());
    before.insert("region", "eu-west-1");
    EXPECT_EQ(stored(), before);
}

TEST_F(EditAccountRclone, AnUpdateThatCannotBeSentLeavesTheRemote) {
    const QMap<QString, QString> before = stored();
    // Each case breaks the connection, runs an update, repairs, then checks the outcome, that busy
    // went on and off, and the error. Without runtime.json nothing was sent: notWritten. With the
    // service stopped and a 1.5 s timeout, the request times out. Neither case sets lastError.
    const struct {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> repair;
        AppModel::SettingsWrite outcome;
        std::optional<QString> lastError;
    } cases[] = {
        {"without \"runtime.json\"",
         [] { ASSERT_TRUE(QFile::remove(*RuntimeConfig::defaultURL())); },
         [this] {
             RuntimeConfig{1, {service_.port(), service_.user(), service_.password()}, {}}.write(
                 *RuntimeConfig::defaultURL());
         },
         AppModel::SettingsWrite::notWritten, std::nullopt},
        {"a service that does not answer",
         [this] {
             RcloneClient::setTransferTimeout(1500ms);
             // SIGSTOP suspends the service process so it does not answer; the repair's SIGCONT
             // resumes it.
             ASSERT_EQ(::kill(pid_t(service_.pid()), SIGSTOP), 0);
         },
         [this] {
             ::kill(pid_t(service_.pid()), SIGCONT);
             RcloneClient::setTransferTimeout(60s);
         },
         // It may yet write them: the caller reads them again rather than report a failure.
         AppModel::SettingsWrite::unknown, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.breakIt();
        QSignalSpy busy(&model_, &AppModel::isBusyChanged);
        const AppModel::SettingsWrite outcome =
            runToCompletion(model_.updateAccount(backups, {{"region", "eu-west-1"}}));
        row.repair();
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(busy.count(), 2);
        EXPECT_EQ(model_.lastError(), row.lastError);
    }
    // (The frozen service may still apply the update it received once it runs again.)
    RcloneClient::setTransferTimeout(60s);
    // After both attempts the stored type is unchanged.
    EXPECT_EQ(stored().value("type"), before.value("type"));
}

// Encrypted drives holding files: their files read only with the settings they were written
// with, so a change of those is tried first, and refused when it would not read them alike.
TEST_F(EditAccountRclone, AnEncryptedDrivesKeysChangeOnlyWhenTheyOpenItsFiles) {
    // storage holds the plain file copied into each vault.
    QTemporaryDir storage;
    fixtures::writeFile(storage.filePath("plan.txt"), "the plan");
    // namesPlain leaves names unencrypted. contentsPlain also leaves contents unencrypted, so
    // neither the names nor the contents of its files depend on the password.
    const QJsonObject namesPlain{{"filename_encryption", "off"},
                                 {"directory_name_encryption", "false"}};
    QJsonObject contentsPlain = namesPlain;
    contentsPlain.insert("no_data_encryption", "true");
    // Each drive is a crypt remote over a fresh folder with the password "first secret". Its
    // listed folders are made empty, and its file, when given, holds "the plan". The first two
    // drives put the only file behind an empty folder, or five folders deep, instead of at the
    // top.
    const struct {
        const char* name;
        QJsonObject settings;  // besides the folder and password
        QStringList folders;   // made empty
        QString file;          // holds "the plan"; none when empty
    } drives[] = {
        {"names plain, an empty first folder", namesPlain, {"A empty"}, "B/plan.txt"},
        {"names plain, a file five folders down", namesPlain, {}, "1/2/3/4/5/plan.txt"},
        {"names encrypted", {}, {}, "Docs/plan.txt"},
        {"contents kept plain", contentsPlain, {}, "Docs/plan.txt"},
        {"no file at all", namesPlain, {"A empty/B empty"}, {}},
    };
    const QString refusal =
        "These settings do not open the files already on Vault, so nothing was changed. An "
        "encrypted drive's files open only with the password, salt and folder they were written "
        "with.";
    using Write = AppModel::SettingsWrite;
    // Each case is one change to one drive and its expected outcome. Changing the password, the
    // salt, name or content encryption, or the underlying folder is refused while the files depend
    // on it. It is written when the files still read alike or there are none.
    const struct {
        const char* drive;
        QMap<QString, QString> changes;
        Write outcome;
    } cases[] = {
        {"names plain, an empty first folder", {{"password", "second secret"}}, Write::notWritten},
        {"names plain, an empty first folder", {{"password2", "some salt"}}, Write::notWritten},
        {"names plain, an empty first folder", {{"no_data_encryption", "true"}}, Write::notWritten},
        {"names plain, a file five folders down",
         {{"password", "second secret"}},
         Write::notWritten},
        {"names plain, a file five folders down", {{"password2", "some salt"}}, Write::notWritten},
        {"names plain, a file five folders down",
         {{"no_data_encryption", "true"}},
         Write::notWritten},
        {"names encrypted", {{"password", "second secret"}}, Write::notWritten},
        {"names encrypted", {{"password2", "some salt"}}, Write::notWritten},
        {"names encrypted", {{"no_data_encryption", "true"}}, Write::notWritten},
        {"names encrypted", {{"filename_encryption", "off"}}, Write::notWritten},
        {"names encrypted", {{"remote", storage.filePath("elsewhere")}}, Write::notWritten},
        {"contents kept plain", {{"no_data_encryption", "false"}}, Write::notWritten},
        // Neither names nor contents are encrypted with it: the files read as before.
        {"contents kept plain", {{"password", "second secret"}}, Write::written},
        {"no file at all", {{"password", "second secret"}}, Write::written},
        // The same password typed again opens the files.
        {"names encrypted", {{"password", "first secret"}}, Write::written},
    };
    QStringList made;
    for (const auto& drive : drives) {
        SCOPED_TRACE(drive.name);
        // A remote of its own each: the service keeps what it opened by the remote's name.
        const QString name = QStringLiteral("vault-%1").arg(made.size() + 1);
        made.append(name);
        const RuntimeConfig::Drive vault{"app.zephrilon." + name, "Vault", name + ':', "crypt"};
        const auto settingsOf = [&] {
            return stringMap(service_.call("config/get", {{"name", name}}));
        };
        // kept is where the drive stores its data; it lasts until the end of this drive's
        // iteration.
        QTemporaryDir kept;
        QJsonObject parameters = drive.settings;
        parameters.insert("remote", kept.path());
        parameters.insert("password", "first secret");
        service_.call("config/create",
                      {{"name", name},
                       {"type", "crypt"},
                       {"parameters", parameters},
                       {"opt", QJsonObject{{"obscure", true}, {"nonInteractive", true}}}});
        // Folders are made through the crypt remote, so their names are stored as the drive's
        // settings say.
        for (const QString& folder : drive.folders) {
            service_.call("operations/mkdir", {{"fs", vault.remote}, {"remote", folder}});
        }
        if (!drive.file.isEmpty()) {
            // The plain file is copied in through rclone, so it is written with the drive's
            // settings.
            service_.call("operations/copyfile", {{"srcFs", storage.path()},
                                                  {"srcRemote", "plan.txt"},
                                                  {"dstFs", vault.remote},
                                                  {"dstRemote", drive.file}});
        }
        // The vault joins the model's drives so updateAccount can act on it.
        model_.setDrives({backups, vault});
        const QMap<QString, QString> before = settingsOf();
        for (const auto& row : cases) {
            if (QLatin1String(row.drive) != QLatin1String(drive.name)) {
                continue;
            }
            SCOPED_TRACE(row.changes.keys().join(",").toStdString() + " " +
                         row.changes.first().toStdString());
            // Clearing the error makes each case's refusal, or the lack of one, its own.
            model_.setLastError(std::nullopt);
            EXPECT_EQ(runToCompletion(model_.updateAccount(vault, row.changes)), row.outcome);
            if (row.outcome == Write::notWritten) {
                EXPECT_EQ(model_.lastError(), refusal);
                // A refused change leaves the settings as they were before any case. The written
                // cases come last for their drive, so this snapshot still holds for every refusal.
                EXPECT_EQ(settingsOf(), before);
            } else {
                EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
            }
            if (!drive.file.isEmpty()) {
                // Whatever the outcome, the file still reads as "the plan".
                EXPECT_EQ(service_.download(vault.remote, drive.file), "the plan");
            }
        }
    }
    // The remotes each check tried are gone again.
    EXPECT_EQ(remotes(), QStringList({"backups", "local", "mem"}) + made);
}

// Renaming and removing drives that the model added through the service its own controller
// installed, mounted as the app mounts them.
class EditAccountFuse : public fixtures::InstalledServiceTest {
protected:
    void SetUp() override {
        InstalledServiceTest::SetUp();
        // Each test starts with "notes.txt" in the folder its drives show.
        fixtures::writeFile(folder_.filePath("notes.txt"), "kept notes");
    }

    // Adds a drive over the test's folder, and catalogues its top folder.
    RuntimeConfig::Drive add(const QString& name) {
        // Adds through addAccount as the app does. It then reconciles the catalog's top folder
        // with one 10-byte entry, so catalogued() has a row to find.
        runToCompletion(model_.addAccount(alias, name, {{"remote", folder_.path()}}));
        EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
        const RuntimeConfig::Drive drive = model_.drives().last();
        Catalog(Catalog::defaultURL())
            .reconcile(drive.domainIdentifier, QString(),
                       {RcloneEntry{"notes.txt", "notes.txt", 10, {}, {}, false, {}, {}}});
        return drive;
    }

    // Domains in the file provider registry, in its order.
    static QList<FileProviderDomain> registered() {
        QList<FileProviderDomain> domains;
        for (const FileProviderRegistry::Entry& entry : FileProviderRegistry::read()) {
            domains.append(entry.domain);
        }
        return domains;
    }

    static bool catalogued(const RuntimeConfig::Drive& drive) {
        // True while the catalog holds the drive's "notes.txt" row.
        return Catalog(Catalog::defaultURL()).item(drive.domainIdentifier, "notes.txt").has_value();
    }

    // With the service stopped (the drive offline), writes "notes.txt" anew through the drive's
    // mount: the close returns with the content staged, not sent. (A new file could not be
    // made: its creation asks the drive.)
    void stageWhileOffline(const QString& displayName) {
        // Stages on the last drive added, reached through its display name's mount point.
        const QString domain = model_.drives().last().domainIdentifier;
        const QString file = mountPointOf(displayName) + "/notes.txt";
        ASSERT_EQ(fixtures::readFile(file), "kept notes");
        // Unregistering the launch agent stops the service, which takes the drive offline.
        runToCompletion(LaunchAgent(DaemonController::plistName).unregisterAgent());
        fixtures::writeFile(file, pendingBytes);
        // Waits until the host reports exactly one unsent change. The underlying folder must still
        // hold the old text.
        ASSERT_TRUE(fixtures::processEventsUntil(
            [&] { return FileProviderManager::pendingContent(domain).unsentChanges == 1; }));
        EXPECT_EQ(fixtures::readFile(folder_.filePath("notes.txt")), "kept notes");
    }

    // Content the drive's host set aside as recovered (its own folder layout).
    static void placeRecoveredContent(const RuntimeConfig::Drive& drive) {
        // The test puts "earlier/kept.txt" under the "partial" folder of the domain's staging
        // directory. Later checks expect it reported as recovered content, and, after a removal
        // that keeps content aside, under "Recovered content/earlier/kept.txt".
        const QString folder =
            FileProviderRegistry::stagingDirectory(drive.domainIdentifier) + "/partial/earlier";
        ASSERT_TRUE(QDir().mkpath(folder));
        fixtures::writeFile(folder + "/kept.txt", "recovered");
    }

    // What the offline write puts into "notes.txt"; tests wait for it to reach the folder or look
    // for it among what was kept aside.
    static inline const QByteArray pendingBytes = "not sent yet";

    fixtures::OpenedURLs opened_;
    QTemporaryDir folder_;
};

TEST_F(EditAccountFuse, RenamingMovesTheMountAndKeepsTheRows) {
    // Skips when FUSE is not available.
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    ASSERT_EQ(mountsAt(mountPointOf("Work")), 1);

    // Names equal to the current one after trimming, and blank names, change nothing: busy never
    // changes and the list stays.
    for (const char* unchanged : {"  Work\n", "   ", ""}) {
        QSignalSpy busy(&model_, &AppModel::isBusyChanged);
        runToCompletion(model_.renameDrive(work, unchanged));
        EXPECT_EQ(busy.count(), 0) << '"' << unchanged << '"';
        EXPECT_EQ(model_.drives(), QList{work});
    }

    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    // " work " trims to "work". It differs from "Work" only in case, yet it is a rename.
    runToCompletion(model_.renameDrive(work, " work "));
    EXPECT_EQ(busy.count(), 2);
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    // Same identifier, remote and backend; only the display name differs.
    const RuntimeConfig::Drive renamed{work.domainIdentifier, "work", work.remote, work.backend};
    // The rename reaches the model, runtime.json, the registry, the mount point, the catalog, the
    // poller and health. The remote keeps the name "work".
    EXPECT_EQ(model_.drives(), QList{renamed});
    EXPECT_EQ(RuntimeConfig::readDefault()->drives, QList{renamed});
    ASSERT_EQ(registered().size(), 1);
    EXPECT_EQ(registered()[0].displayName, "work");
    EXPECT_EQ(mountsAt(mountPointOf("work")), 1);
    // The old mount point is unmounted and its folder removed.
    EXPECT_EQ(mountsAt(mountPointOf("Work")), 0);
    EXPECT_FALSE(QFileInfo::exists(mountPointOf("Work")));
    EXPECT_EQ(fixtures::readFile(mountPointOf("work") + "/notes.txt"), "kept notes");
    EXPECT_TRUE(catalogued(renamed));
    EXPECT_EQ(remotes(), QStringList{"work"});
    EXPECT_EQ(model_.poller().drives(), QList{renamed});
    EXPECT_EQ(model_.health().value(work.domainIdentifier), Health::ready());
}

// A rename keeps what the drive's host holds: a change staged while the drive was offline
// reaches the drive under the new name once it is back, and recovered content stays.
TEST_F(EditAccountFuse, ChangesNotSentYetReachTheDriveAfterARename) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    // ASSERT_NO_FATAL_FAILURE ends the test if any assertion inside the staging failed.
    ASSERT_NO_FATAL_FAILURE(stageWhileOffline("Work"));
    placeRecoveredContent(work);

    // (The rename installs the service again: the drive is back.)
    runToCompletion(model_.renameDrive(work, "Renamed"));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    EXPECT_EQ(mountsAt(mountPointOf("Renamed")), 1);
    EXPECT_FALSE(QFileInfo::exists(mountPointOf("Work")));
    // After the rename, the staged bytes reach the folder and show through the new mount, and the
    // unsent count falls to zero. The recovered content stays, and health then asks for attention
    // because of it.
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return fixtures::readFile(folder_.filePath("notes.txt")) == pendingBytes; }, 60));
    EXPECT_EQ(fixtures::readFile(mountPointOf("Renamed") + "/notes.txt"), pendingBytes);
    EXPECT_TRUE(fixtures::processEventsUntil([&] {
        return FileProviderManager::pendingContent(work.domainIdentifier).unsentChanges == 0;
    }));
    EXPECT_TRUE(FileProviderManager::pendingContent(work.domainIdentifier).recoveredContent);
    runToCompletion(model_.refreshHealth());
    EXPECT_EQ(model_.health().value(work.domainIdentifier),
              Health::attention("Recovered content is waiting"));
}

// A removal keeps what the drive does not have yet aside, at its paths on the drive, unless
// the user discards it; nothing of it reaches the drive either way.
TEST_F(EditAccountFuse, RemovingKeepsUnsentChangesAsideUnlessDiscarded) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // Content kept aside goes to "Recovered content" in the support folder.
    const QString keptRoot = Paths::supportFolder() + "/Recovered content";
    // The same removal runs twice, once keeping unsent content aside and once discarding it. The
    // kept root is emptied at the start of each pass.
    for (const auto unsent :
         {AppModel::UnsentContent::keepAside, AppModel::UnsentContent::discard}) {
        const bool keep = unsent == AppModel::UnsentContent::keepAside;
        SCOPED_TRACE(keep ? "kept aside" : "discarded");
        QDir(keptRoot).removeRecursively();
        const RuntimeConfig::Drive work = add("Work");
        ASSERT_NO_FATAL_FAILURE(stageWhileOffline("Work"));
        placeRecoveredContent(work);
        // Before removal the warning counts one unsent change and mentions recovered content.
        // After removal it is empty.
        EXPECT_EQ(AppModel::unsentContentWarning(work),
                  "1 change has not reached this drive yet; removing it deletes the change. "
                  "This drive holds recovered content; removing it deletes that too.");

        runToCompletion(model_.removeAccount(work, unsent));
        EXPECT_FALSE(model_.lastError());
        EXPECT_TRUE(model_.drives().isEmpty());
        EXPECT_TRUE(registered().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(FileProviderRegistry::domainFolder(work.domainIdentifier)));
        EXPECT_TRUE(AppModel::unsentContentWarning(work).isEmpty());
        // Folders left under the kept root after the removal.
        const QStringList kept = QDir(keptRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (keep) {
            ASSERT_EQ(kept.size(), 1);
            // The kept folder's name starts with the display name and a space. Inside it, the
            // staged change is under "Unsent changes" at its path on the drive, and recovered
            // content is under "Recovered content".
            EXPECT_TRUE(kept[0].startsWith("Work "));
            const QString folder = keptRoot + '/' + kept[0];
            EXPECT_EQ(fixtures::readFile(folder + "/Unsent changes/notes.txt"), pendingBytes);
            EXPECT_EQ(fixtures::readFile(folder + "/Recovered content/earlier/kept.txt"),
                      "recovered");
        } else {
            EXPECT_TRUE(kept.isEmpty());
        }
        // Either way the underlying folder keeps the old text, and no removal is left recorded.
        EXPECT_EQ(fixtures::readFile(folder_.filePath("notes.txt")), "kept notes");
        EXPECT_TRUE(DriveRemovals::load().isEmpty());
    }
}

// A removal stopped between any two of its steps, as by a kill, is finished by the next start:
// the drive is gone with its account, mount, domain, files and rows, and the other is whole.
TEST_F(EditAccountFuse, ARemovalCutShortIsFinishedByTheNextStart) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    Defaults::setValue("hasCompletedOnboarding", true);
    add("Home");
    const RuntimeConfig::Drive home = model_.drives().last();
    // One pass per named step of a removal. The hook returns true at that step, which cuts the
    // removal short there, as a kill would.
    for (const char* step : {"recorded", "unmounted", "unlisted", "files", "remote", "forgotten"}) {
        SCOPED_TRACE(step);
        RuntimeConfig::Drive work;
        {
            // A second model in its own scope loads the drives from runtime.json and adds Work. It
            // is destroyed after its cut-short removal, leaving that removal's state for the
            // restart.
            AppModel running;
            running.setDrives(RuntimeConfig::readDefault()->drives);
            runToCompletion(running.addAccount(alias, "Work", {{"remote", folder_.path()}}));
            ASSERT_FALSE(running.lastError()) << running.lastError()->toStdString();
            work = running.drives().last();
            Catalog(Catalog::defaultURL())
                .reconcile(work.domainIdentifier, QString(),
                           {RcloneEntry{"notes.txt", "notes.txt", 10, {}, {}, false, {}, {}}});
            // The hook receives each step's name as the removal reaches it.
            running.setRemovalStepHook([&](const QString& reached) { return reached == step; });
            runToCompletion(running.removeAccount(work));
        }

        AppModel restarted;
        // bootstrap must finish the removal. Home alone remains in the model, runtime.json, the
        // remotes and the registry, and Work's mount, domain folder and rows are gone.
        runToCompletion(restarted.bootstrap());
        EXPECT_EQ(restarted.drives(), QList{home});
        EXPECT_EQ(RuntimeConfig::readDefault()->drives, QList{home});
        EXPECT_EQ(remotes(), QStringList{"home"});
        ASSERT_EQ(registered().size(), 1);
        EXPECT_EQ(registered()[0].identifier, home.domainIdentifier);
        EXPECT_EQ(mountsAt(mountPointOf("Work")), 0);
        EXPECT_FALSE(QFileInfo::exists(mountPointOf("Work")));
        EXPECT_FALSE(QFileInfo::exists(FileProviderRegistry::domainFolder(work.domainIdentifier)));
        // The rows' deletion may end after bootstrap returns, so it is waited for.
        EXPECT_TRUE(fixtures::processEventsUntil([&] { return !catalogued(work); }));
        EXPECT_TRUE(DriveRemovals::load().isEmpty());
        EXPECT_EQ(fixtures::readFile(mountPointOf("Home") + "/notes.txt"), "kept notes");
        // (Finishing the removal of a drive over a folder starts the service anew: the other
        // drive is back once its host has reached it again.)
        EXPECT_TRUE(fixtures::processEventsUntil([&] {
            return restarted.health().value(home.domainIdentifier) == Health::ready();
        })) << restarted.health().value(home.domainIdentifier).text().toStdString();
    }
}

// A drive whose account rclone's configuration no longer holds says so, and its removal
// finishes.
TEST_F(EditAccountFuse, ADriveWhoseAccountIsGoneNeedsAttentionAndIsRemoved) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    // The remote is deleted through a service client directly, outside the model.
    runToCompletion(serviceClient(QString())->deleteRemote("work"));
    runToCompletion(model_.refreshHealth());
    EXPECT_EQ(model_.health().value(work.domainIdentifier),
              Health::attention("Account settings missing"));

    // The removal still completes with the remote already gone.
    runToCompletion(model_.removeAccount(work));
    EXPECT_TRUE(model_.drives().isEmpty());
    EXPECT_TRUE(RuntimeConfig::readDefault()->drives.isEmpty());
    EXPECT_TRUE(registered().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(mountPointOf("Work")));
    EXPECT_TRUE(DriveRemovals::load().isEmpty());
}

TEST_F(EditAccountFuse, ADriveNoLongerListedIsStillRenamedInItsDomain) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    const RuntimeConfig::Drive home = add("Home");
    // Work stays registered as a domain but is dropped from the model's list.
    model_.setDrives({home});

    // The rename does not put Work back in the list or mount it, but the registered domain takes
    // the new display name.
    runToCompletion(model_.renameDrive(work, "Elsewhere"));
    EXPECT_EQ(model_.drives(), QList{home});
    EXPECT_EQ(RuntimeConfig::readDefault()->drives, QList{home});
    EXPECT_EQ(mountsAt(mountPointOf("Work")), 0);
    const QList<FileProviderDomain> domains = registered();
    const auto found = std::find_if(domains.cbegin(), domains.cend(), [&](const auto& domain) {
        return domain.identifier == work.domainIdentifier;
    });
    ASSERT_NE(found, domains.cend())
        << (model_.lastError() ? model_.lastError()->toStdString() : std::string("no domain"));
    EXPECT_EQ(found->displayName, "Elsewhere");
}

TEST_F(EditAccountFuse, AFolderInTheWayOfTheNewNameLeavesNoDomainButTheNewName) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    // A folder with a file in it, where the new name's mount point goes.
    ASSERT_TRUE(QDir().mkpath(mountPointOf("Blocked")));
    fixtures::writeFile(mountPointOf("Blocked") + "/kept.txt", "kept");
    const QList<RuntimeConfig::Drive> polled = model_.poller().drives();

    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    // The rename sets an error, yet the new name is saved in the model and runtime.json. The
    // domain is unregistered, neither name is mounted, the folder's file is untouched, and the
    // poller keeps the drives it had.
    runToCompletion(model_.renameDrive(work, "Blocked"));
    EXPECT_EQ(busy.count(), 2);
    ASSERT_TRUE(model_.lastError());
    EXPECT_FALSE(model_.lastError()->isEmpty());
    const RuntimeConfig::Drive renamed{work.domainIdentifier, "Blocked", work.remote, work.backend};
    EXPECT_EQ(model_.drives(), QList{renamed});
    EXPECT_EQ(RuntimeConfig::readDefault()->drives, QList{renamed});
    EXPECT_TRUE(registered().isEmpty());
    EXPECT_EQ(mountsAt(mountPointOf("Work")), 0);
    EXPECT_EQ(mountsAt(mountPointOf("Blocked")), 0);
    EXPECT_EQ(fixtures::readFile(mountPointOf("Blocked") + "/kept.txt"), "kept");
    EXPECT_EQ(model_.poller().drives(), polled);
}

TEST_F(EditAccountFuse, RemovingTakesEverythingButTheFiles) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    const RuntimeConfig::Drive home = add("Home");

    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    // Removing Work takes its list and runtime.json entries, domain, mount, remote, catalog rows,
    // catalog domain and health, and leaves Home whole. The underlying folder keeps its file.
    runToCompletion(model_.removeAccount(work));
    EXPECT_EQ(busy.count(), 2);
    EXPECT_FALSE(model_.lastError());
    EXPECT_EQ(model_.drives(), QList{home});
    EXPECT_EQ(RuntimeConfig::readDefault()->drives, QList{home});
    ASSERT_EQ(registered().size(), 1);
    EXPECT_EQ(registered()[0].identifier, home.domainIdentifier);
    EXPECT_EQ(mountsAt(mountPointOf("Work")), 0);
    EXPECT_FALSE(QFileInfo::exists(mountPointOf("Work")));
    EXPECT_EQ(remotes(), QStringList{"home"});
    EXPECT_FALSE(catalogued(work));
    EXPECT_FALSE(Catalog(Catalog::defaultURL()).domains().contains(work.domainIdentifier));
    EXPECT_TRUE(catalogued(home));
    EXPECT_FALSE(model_.health().contains(work.domainIdentifier));
    EXPECT_EQ(fixtures::readFile(folder_.filePath("notes.txt")), "kept notes");
}

// The service starts again when the list without the drive is installed, and the remote goes
// after that: nothing of the drive stays.
TEST_F(EditAccountFuse, WithTheServiceStoppedTheServiceStartsAgainAndEverythingGoes) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    // The service is stopped before the removal.
    runToCompletion(LaunchAgent(DaemonController::plistName).unregisterAgent());

    runToCompletion(model_.removeAccount(work));
    EXPECT_TRUE(model_.drives().isEmpty());
    EXPECT_TRUE(RuntimeConfig::readDefault()->drives.isEmpty());
    EXPECT_TRUE(registered().isEmpty());
    EXPECT_EQ(mountsAt(mountPointOf("Work")), 0);
    EXPECT_FALSE(catalogued(work));
    // The removal started the service again and then deleted the remote, so no remote is left.
    EXPECT_EQ(model_.daemon().state().kind, DaemonController::State::Case::running);
    EXPECT_TRUE(remotes().isEmpty());
    EXPECT_TRUE(DriveRemovals::load().isEmpty());
}

TEST_F(EditAccountFuse, ADriveAddedAgainUnderTheSameNameInheritsNothing) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    const QString domain = work.domainIdentifier;
    const QString other = QStringLiteral("app.zephrilon.other");

    // Shared for writing, with a change an assistant made and one on another drive.
    model_.setAgentPermissions({{{domain, AgentPermissions::Level::readWrite}}, true});
    // Builds an undo entry for a write_file on the given domain, with or without a backup file.
    const auto entry = [](const QString& onDomain, const std::optional<QString>& backup) {
        return UndoEntry{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                         UndoEntry::Action::wrote,
                         QDateTime::currentDateTimeUtc(),
                         "write_file",
                         "Work",
                         onDomain,
                         "Notes/a.txt",
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         backup,
                         backup == std::nullopt,
                         false,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::nullopt};
    };
    // One backup for a Work entry and one for the other domain's entry.
    const std::optional<QString> backup = UndoJournal::writeBackup("before");
    ASSERT_TRUE(backup);
    const std::optional<QString> otherBackup = UndoJournal::writeBackup("other");
    // Two entries on Work and one on the other domain; the audit entry names Work.
    model_.recordUndo(entry(domain, std::nullopt));
    model_.recordUndo(entry(domain, backup));
    model_.recordUndo(entry(other, otherBackup));
    model_.recordAudit({QUuid::createUuid(), QDateTime::currentDateTimeUtc(), "write_file", "Work",
                        "wrote Notes/a.txt", true});

    // Crawled to the end, and findable in desktop search.
    model_.crawler().setPause(0ms);
    model_.startCrawl(work);
    ASSERT_TRUE(fixtures::processEventsUntil(
        [&] { return model_.crawler().progress().value(domain).finished.has_value(); }, 30));
    const QString crawlState = *CrawlService::stateURL(domain);
    ASSERT_TRUE(QFileInfo::exists(crawlState));
    model_.setSpotlightEnabled(true);
    model_.reindexSpotlight();
    ASSERT_FALSE(SearchableIndex().query("notes", 10).isEmpty());

    // Its file downloaded, and its health in need of attention.
    {
        Catalog catalog(Catalog::defaultURL());
        // Marking notes.txt as downloaded gives Work 10 bytes of disk usage.
        catalog.setMaterialized(true, catalog.item(domain, "notes.txt")->id);
    }
    ASSERT_EQ(model_.diskUsage().byDrive.value(domain), 10);
    model_.setHealth({{domain, Health::attention("Signed out")}});

    // Removed and added again under the same name, the drive gets the same domain identifier.
    // Anything kept by that identifier would therefore carry over unless the removal cleared it.
    runToCompletion(model_.removeAccount(work));
    const RuntimeConfig::Drive again = add("Work");
    ASSERT_EQ(again.domainIdentifier, domain);

    // The permission is reset both in memory and on disk.
    EXPECT_EQ(model_.agentPermissions().level(domain), AgentPermissions::Level::none);
    EXPECT_FALSE(AgentPermissions::load()->grants.contains(domain));
    // Starts the agent server and asks it for status over its endpoint. The reply must list only
    // the new Work, with its own health, no downloaded bytes and no agent access.
    model_.agentServer().start(model_);
    const quint16 port = quint16(fixtures::endpoint().port);
    const QString token = fixtures::endpoint().token;
    const std::optional<QByteArray> reply = fixtures::serving<std::optional<QByteArray>>([&] {
        fixtures::Peer peer(port);
        peer.send(fixtures::request(token));
        return peer.reply();
    });
    ASSERT_TRUE(reply);
    const QJsonObject status = QJsonDocument::fromJson(*reply).object();
    const QJsonArray listed = status["result"]["drives"].toArray();
    ASSERT_EQ(listed.size(), 1) << reply->toStdString();
    // The new drive's own state.
    EXPECT_EQ(listed[0].toObject(), (QJsonObject{{"name", "Work"},
                                                 {"service", "alias"},
                                                 {"health", "Ready"},
                                                 {"downloaded_bytes", 0},
                                                 {"agent_access", "none"}}))
        << reply->toStdString();

    // Both the model's journal and the one on disk keep only the other domain's entry. Work's
    // backup file is deleted; the other's stays.
    for (const std::optional<UndoJournal>& journal :
         {std::optional(model_.undoJournal()), UndoJournal::load()}) {
        ASSERT_TRUE(journal);
        ASSERT_EQ(journal->entries.size(), 1);
        EXPECT_EQ(journal->entries[0].driveDomain, other);
    }
    const QString backups = *AgentFiles::path(UndoJournal::backupFolderName);
    EXPECT_FALSE(QFileInfo::exists(backups + '/' + *backup));
    EXPECT_TRUE(QFileInfo::exists(backups + '/' + *otherBackup));

    // The crawl state file, the crawl progress and the search index entries are all gone.
    EXPECT_FALSE(QFileInfo::exists(crawlState));
    EXPECT_FALSE(model_.crawler().progress().contains(domain));
    EXPECT_TRUE(SearchableIndex().query("notes", 10).isEmpty());
    // The audit log keeps what happened.
    EXPECT_EQ(model_.agentAudit().entries.last().tool, "write_file");
}

// A drive reaches the folder its settings name from the moment they are saved: after an edit,
// and when added again under the name of one whose removal has not deleted its remote yet
// (that deletion waits for, as it would take the new drive's remote with it).
TEST_F(EditAccountFuse, ADriveReachesTheFolderItsSettingsNameAtOnce) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    // Lists the top of Work's remote straight through the service.
    const auto listed = [&] {
        QStringList names;
        for (const RcloneEntry& entry : runToCompletion(serviceClient(work.remote)->list({}))) {
            names.append(entry.name);
        }
        return names;
    };
    ASSERT_EQ(listed(), QStringList{"notes.txt"});

    QTemporaryDir elsewhere;
    fixtures::writeFile(elsewhere.filePath("plan.txt"), "elsewhere");
    // The change of "remote" is written, and the very next listing shows the new folder.
    ASSERT_EQ(runToCompletion(model_.updateAccount(work, {{"remote", elsewhere.path()}})),
              AppModel::SettingsWrite::written);
    EXPECT_EQ(listed(), QStringList{"plan.txt"});

    // At the files step the hook starts adding a new Work, once, and returns false so the removal
    // goes on. The old removal's later steps must not take the new drive's remote.
    std::optional<QCoro::Task<void>> adding;
    model_.setRemovalStepHook([&](const QString& step) {
        // Right before the removal deletes the remote.
        if (step == QStringLiteral("files") && !adding) {
            adding.emplace(model_.addAccount(alias, "Work", {{"remote", folder_.path()}}));
        }
        return false;
    });
    runToCompletion(model_.removeAccount(work));
    ASSERT_TRUE(adding);
    // The add is run to its end after the removal. One drive remains, with the old identifier and
    // remote "work", showing the original folder both through the service and through its mount.
    runToCompletion(std::move(*adding));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    ASSERT_EQ(model_.drives().size(), 1);
    EXPECT_EQ(model_.drives()[0].domainIdentifier, work.domainIdentifier);
    EXPECT_EQ(remotes(), QStringList{"work"});
    EXPECT_EQ(listed(), QStringList{"notes.txt"});
    EXPECT_EQ(QDir(mountPointOf("Work")).entryList(QDir::Files), QStringList{"notes.txt"});
}

// Two drives over one folder: when one of them is sent to another folder, or removed and added
// again over another folder, the other still shows its own folder, and what is written through
// its mount lands there.
TEST_F(EditAccountFuse, ADriveLedElsewhereLeavesTheOtherDrivesOverItsFolder) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // Sorted listing of a drive's remote, straight through the service.
    const auto listed = [](const RuntimeConfig::Drive& drive) {
        QStringList names;
        for (const RcloneEntry& entry : runToCompletion(serviceClient(drive.remote)->list({}))) {
            names.append(entry.name);
        }
        names.sort();
        return names;
    };
    // Adds a drive over the given folder and checks its display name.
    const auto added = [&](const QString& name, const QString& folder) {
        runToCompletion(model_.addAccount(alias, name, {{"remote", folder}}));
        EXPECT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
        const RuntimeConfig::Drive drive = model_.drives().last();
        EXPECT_EQ(drive.displayName, name);
        return drive;
    };

    // Sent elsewhere through its settings.
    const RuntimeConfig::Drive work = add("Work");
    const RuntimeConfig::Drive proj = add("Proj");
    ASSERT_EQ(listed(proj), QStringList{"notes.txt"});
    ASSERT_EQ(listed(work), QStringList{"notes.txt"});
    QTemporaryDir elsewhere;
    fixtures::writeFile(elsewhere.filePath("plan.txt"), "elsewhere");
    // Proj moves to another folder while Work stays over the first. A file written through Work's
    // mount reaches the first folder and not the new one.
    ASSERT_EQ(runToCompletion(model_.updateAccount(proj, {{"remote", elsewhere.path()}})),
              AppModel::SettingsWrite::written);
    EXPECT_EQ(listed(proj), QStringList{"plan.txt"});
    EXPECT_EQ(listed(work), QStringList{"notes.txt"});
    fixtures::writeFile(mountPointOf("Work") + "/draft.txt", "draft");
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return QFileInfo::exists(folder_.filePath("draft.txt")); }, 60));
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath("draft.txt")));

    // Removed, and added again under its name over another folder.
    QTemporaryDir shared;
    fixtures::writeFile(shared.filePath("shared.txt"), "shared");
    QTemporaryDir third;
    fixtures::writeFile(third.filePath("third.txt"), "third");
    const RuntimeConfig::Drive home = added("Home", shared.path());
    const RuntimeConfig::Drive other = added("Other", shared.path());
    ASSERT_EQ(listed(other), QStringList{"shared.txt"});
    // Other is removed and added again over a third folder. It gets the same remote name and shows
    // that folder, while Home over the shared folder still shows its own.
    runToCompletion(model_.removeAccount(other));
    const RuntimeConfig::Drive again = added("Other", third.path());
    EXPECT_EQ(again.remote, other.remote);
    EXPECT_EQ(listed(again), QStringList{"third.txt"});
    EXPECT_EQ(listed(home), QStringList{"shared.txt"});
    EXPECT_EQ(QDir(mountPointOf("Home")).entryList(QDir::Files), QStringList{"shared.txt"});
}

// A drive added under the name of one whose removal could not delete its remote (the service
// did not answer) takes a name of its own: the next start, which finishes that removal, leaves
// it whole.
TEST_F(EditAccountFuse, ADriveAddedOverAnUnfinishedRemovalOutlivesItsEnd) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    Defaults::setValue("hasCompletedOnboarding", true);
    const RuntimeConfig::Drive work = add("Work");
    // Saved so it can be put back after the removal.
    const std::chrono::milliseconds usual = RcloneClient::transferTimeout();
    model_.setRemovalStepHook([&](const QString& step) {
        // Right before the removal deletes the remote.
        if (step == QStringLiteral("files")) {
            // At the files step a short timeout is set and freeze() is called, so the deletion's
            // request gets no answer and one removal stays recorded.
            RcloneClient::setTransferTimeout(1500ms);
            freeze();
        }
        return false;
    });
    runToCompletion(model_.removeAccount(work));
    thaw();
    RcloneClient::setTransferTimeout(usual);
    ASSERT_EQ(DriveRemovals::load().size(), 1);
    // The service, answering again, takes the deletion it was sent after all.
    ASSERT_TRUE(fixtures::processEventsUntil([] { return remotes().isEmpty(); }));

    // Added while that removal is still recorded, the new drive gets a different identifier and
    // keeps the display name.
    const RuntimeConfig::Drive again = add("Work");
    EXPECT_NE(again.domainIdentifier, work.domainIdentifier);
    EXPECT_EQ(again.displayName, "Work");

    AppModel restarted;
    // bootstrap finishes the old removal yet leaves the new drive whole. chopped(1) drops the
    // remote's trailing ':' to give the name of the only remaining remote.
    runToCompletion(restarted.bootstrap());
    EXPECT_EQ(restarted.drives(), QList{again});
    EXPECT_EQ(remotes(), QStringList{again.remote.chopped(1)});
    EXPECT_TRUE(DriveRemovals::load().isEmpty());
    EXPECT_TRUE(catalogued(again));
    EXPECT_EQ(fixtures::readFile(mountPointOf("Work") + "/notes.txt"), "kept notes");
}

// Holds the global thread pool's one thread until release(), so that work started on the pool
// waits for it; restores the pool on destruction.
class HeldPool {
public:
    // Saves the thread count, waits for queued work, and limits the pool to one thread. It then
    // starts a task that blocks on gate_, and returns only once that task runs, so the pool's one
    // thread is taken.
    HeldPool() : maximum_(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool* const pool = QThreadPool::globalInstance();
        pool->waitForDone();
        pool->setMaxThreadCount(1);
        pool->start([this] {
            started_.release();
            gate_.acquire();
        });
        started_.acquire();
    }
    // release must come before waitForDone: the held task only ends once gate_ has a permit.
    ~HeldPool() {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(maximum_);
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    // released_ makes sure gate_ gets at most one permit, whether release is called by the test,
    // by the destructor, or both.
    void release() {
        if (!released_) {
            released_ = true;
            gate_.release();
        }
    }

private:
    // The pool's thread count before holding, restored on destruction.
    int maximum_;
    QSemaphore started_;
    QSemaphore gate_;
    bool released_ = false;
};

TEST_F(EditAccountFuse, ADriveAddedAgainWhileTheOldRowsAreDeletedWaitsForThem) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive work = add("Work");
    const QString domain = work.domainIdentifier;
    Catalog(Catalog::defaultURL())
        .reconcile(domain, QString(),
                   {RcloneEntry{"notes.txt", "notes.txt", 10, {}, {}, false, {}, {}},
                    RcloneEntry{"gone.txt", "gone.txt", 4, {}, {}, false, {}, {}}});

    // Captures the model's log category, so the waiting message can be found.
    fixtures::CategoryLog log("app.zephrilon.model");
    HeldPool pool;
    // Started while the pool is held, the removal runs until its work on the pool has to wait.
    QCoro::Task<void> removing = model_.removeAccount(work);
    // The model goes on while the deletion waits for its thread.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return model_.drives().isEmpty(); }));
    EXPECT_TRUE(model_.isBusy());
    EXPECT_TRUE(catalogued(work));

    // Adding Work again logs that it waits for the old rows. Until the pool is released, the list
    // and the registry stay empty.
    QCoro::Task<void> adding = model_.addAccount(alias, "Work", {{"remote", folder_.path()}});
    ASSERT_TRUE(fixtures::processEventsUntil([&] {
        return log.lines().contains(domain +
                                    " waits until the rows of the drive it replaces are gone");
    }));
    EXPECT_TRUE(model_.drives().isEmpty());
    EXPECT_TRUE(registered().isEmpty());

    // Releasing the pool lets the row deletion run; both tasks are then run to their end.
    pool.release();
    runToCompletion(std::move(adding));
    runToCompletion(std::move(removing));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    EXPECT_FALSE(model_.isBusy());
    ASSERT_EQ(model_.drives().size(), 1);
    const RuntimeConfig::Drive again = model_.drives()[0];
    EXPECT_EQ(again.domainIdentifier, domain);
    EXPECT_EQ(mountsAt(mountPointOf("Work")), 1);

    // What the new drive's mount lists is what the catalog keeps of it; the old rows are gone.
    EXPECT_EQ(QDir(mountPointOf("Work")).entryList(QDir::Files), QStringList{"notes.txt"});
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return catalogued(again); }));
    EXPECT_FALSE(Catalog(Catalog::defaultURL()).item(domain, "gone.txt"));
}

}  // namespace
}  // namespace zephrilon
