#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <optional>

#include "AccountsTesting.h"
#include "App/Engine/ChangePoller.h"
#include "App/Engine/ConfigEncryption.h"
#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "App/Engine/TransferMonitor.h"
#include "App/Model/AppModel.h"
#include "InstalledService.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/FileMode.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/SmallDisk.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using namespace std::chrono_literals;
using fixtures::mountPointOf;
using fixtures::mountsAt;
using fixtures::remotes;

const Provider alias{"alias", "Alias for an existing remote", {}};

// The failures that come before anything is created, against a service of the test's own.
class AddAccountRclone : public testing::Test {
protected:
    void SetUp() override {
        RuntimeConfig{1, {service_.port(), service_.user(), service_.password()}, {}}.write(
            *RuntimeConfig::defaultURL());
        model_.setDrives({kept_});
    }

    // The model's drives and busy flag are as they were, and rclone keeps its remotes.
    void expectNothingChanged(const QSignalSpy& busy) {
        EXPECT_EQ(model_.drives(), QList{kept_});
        EXPECT_FALSE(model_.isBusy());
        EXPECT_EQ(busy.count(), 2);  // on, then off
    }

    fixtures::RcloneService service_;
    const RuntimeConfig::Drive kept_ = fixtures::localDrive("Kept");
    AppModel model_;
};

TEST_F(AddAccountRclone, WithoutTheServicesFileNothingIsSent) {
    ASSERT_TRUE(QFile::remove(*RuntimeConfig::defaultURL()));
    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    runToCompletion(model_.addAccount(alias, "Work", {{"remote", "/srv"}}));
    EXPECT_EQ(model_.lastError(), "The background service is not running.");
    expectNothingChanged(busy);
    EXPECT_TRUE(service_.call("config/get", {{"name", "work"}}).isEmpty());
}

TEST_F(AddAccountRclone, AServiceThatDoesNotAnswerSaysSoAndDeletesNothing) {
    const std::chrono::milliseconds timeout = RcloneClient::transferTimeout();
    RcloneClient::setTransferTimeout(1500ms);
    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    ASSERT_EQ(::kill(pid_t(service_.pid()), SIGSTOP), 0);
    {
        fixtures::CategoryLog log("app.zephrilon.model");
        runToCompletion(model_.addAccount(alias, "Work", {{"remote", "/srv"}}));
        EXPECT_TRUE(log.lines().value(0).startsWith("add account failed: unreachable("))
            << log.lines().join('\n').toStdString();
    }
    ::kill(pid_t(service_.pid()), SIGCONT);
    RcloneClient::setTransferTimeout(timeout);
    EXPECT_EQ(model_.lastError(),
              "Could not connect: The background service did not answer in time.");
    expectNothingChanged(busy);
    const QStringList left = remotes();
    EXPECT_TRUE(left.contains("local") && left.contains("mem")) << left.join(' ').toStdString();
}

// What cannot work is refused before anything is sent: a name of only spaces, a Local Disk
// drive without an absolute folder (rclone would show its own working folder), and a Local Disk
// or alias folder that is, lies inside or holds the folder the drives appear in or the app's own
// data (the drive would show the drives again, and a "copy" there is another drive's file).
TEST_F(AddAccountRclone, WhatCannotWorkOrHoldsTheDrivesThemselvesSendsNothing) {
    const Provider local{"local", "Local Disk", {}};
    const QString home = Paths::home();
    const QString mounts = Paths::cloudStorage();
    // The folders as they are where a drive is mounted: a plain folder stands in for its mount.
    ASSERT_TRUE(QDir().mkpath(mounts + "/Zephrilon-Kept/photos"));
    ASSERT_TRUE(QDir().mkpath(Paths::supportFolder()));
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(mounts, outside.filePath("drives")));
    const QString drivesAppear =
        ", where your drives appear: a drive over it would show your "
        "drives' files a second time.";
    const QString appData =
        ", where Zephrilon keeps its own data: a drive over it would show "
        "and change the files the app runs on.";
    const struct {
        const char* what;
        Provider provider;
        QString name;
        QMap<QString, QString> parameters;
        QString refusal;
    } cases[] = {
        {"a blank name", alias, "   ", {{"remote", "/srv"}}, "Give the drive a name."},
        {"no folder", local, "Disk", {}, "Choose the folder the drive shows."},
        {"a relative folder",
         local,
         "Disk",
         {{"folder", "Documents"}},
         "Choose the folder the drive shows."},
        {"an empty folder",
         local,
         "Disk",
         {{"folder", "  "}},
         "Choose the folder the drive shows."},
        {"the home folder",
         local,
         "Disk",
         {{"folder", home}},
         "This folder holds ~/CloudStorage" + drivesAppear},
        {"the root folder",
         local,
         "Disk",
         {{"folder", "/"}},
         "This folder holds ~/CloudStorage" + drivesAppear},
        {"the drives' folder",
         local,
         "Disk",
         {{"folder", mounts + "/"}},
         "This is ~/CloudStorage" + drivesAppear},
        {"a drive's mount",
         local,
         "Disk",
         {{"folder", mounts + "/Zephrilon-Kept"}},
         "This folder lies inside ~/CloudStorage" + drivesAppear},
        {"a folder inside a drive",
         local,
         "Disk",
         {{"folder", mounts + "/Zephrilon-Kept/photos"}},
         "This folder lies inside ~/CloudStorage" + drivesAppear},
        {"a folder inside a drive, not there yet",
         local,
         "Disk",
         {{"folder", mounts + "/Zephrilon-Kept/new/deeper"}},
         "This folder lies inside ~/CloudStorage" + drivesAppear},
        {"a link to the drives' folder",
         local,
         "Disk",
         {{"folder", outside.filePath("drives")}},
         "This is ~/CloudStorage" + drivesAppear},
        {"an alias over the drives' folder",
         alias,
         "Rel",
         {{"remote", mounts}},
         "This is ~/CloudStorage" + drivesAppear},
        {"the app's data folder",
         local,
         "Disk",
         {{"folder", Paths::supportFolder()}},
         "This is ~/.local/share/Zephrilon" + appData},
        {"a folder that holds the app's data",
         alias,
         "Data",
         {{"remote", Paths::dataHome()}},
         "This folder holds ~/.local/share/Zephrilon" + appData},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        QSignalSpy busy(&model_, &AppModel::isBusyChanged);
        runToCompletion(model_.addAccount(row.provider, row.name, row.parameters));
        EXPECT_EQ(model_.lastError(), row.refusal);
        expectNothingChanged(busy);
        EXPECT_EQ(remotes(), (QStringList{"local", "mem"}));
    }

    // A folder outside all of them may be shown, a link to one too; an alias over another
    // remote is followed once it exists.
    for (const QString& folder : {outside.path(), home + "/Documents", QStringLiteral("/srv")}) {
        EXPECT_EQ(AppModel::addRefusal(local, "Disk", {{"folder", folder}}), std::nullopt)
            << folder.toStdString();
    }
    EXPECT_EQ(AppModel::addRefusal(alias, "Rel", {{"remote", "local:"}}), std::nullopt);
}

// A drive an older copy set up over a folder that holds the drives needs attention with the
// sentence and is never crawled; moving a drive onto such a folder is refused and sends nothing,
// and moving it off one clears it.
TEST_F(AddAccountRclone, ADriveOverTheDrivesFolderIsNeitherCrawledNorMovedThere) {
    ASSERT_TRUE(QDir().mkpath(Paths::cloudStorage()));
    service_.call("config/create", {{"name", "rel"},
                                    {"type", "alias"},
                                    {"parameters", QJsonObject{{"remote", Paths::home()}}}});
    const RuntimeConfig::Drive rel{"app.zephrilon.rel", "Rel", "rel:", "alias"};
    model_.setDrives({kept_, rel});
    const QString holds =
        "This folder holds ~/CloudStorage, where your drives appear: a drive over it would show "
        "your drives' files a second time.";

    QSignalSpy issues(&model_, &AppModel::listingIssuesChanged);
    runToCompletion(model_.checkDriveFolder(rel));
    runToCompletion(model_.checkDriveFolder(kept_));
    EXPECT_EQ(model_.folderRefusal(rel.domainIdentifier), holds);
    EXPECT_EQ(model_.folderRefusal(kept_.domainIdentifier), std::nullopt);
    EXPECT_EQ(issues.count(), 1);
    model_.startCrawl(rel);
    EXPECT_EQ(model_.lastError(), holds);
    EXPECT_TRUE(model_.crawler().tasks().isEmpty());

    // Onto the drives' folder: refused, and the remote is as it was.
    const QJsonObject before = service_.call("config/get", {{"name", "local"}});
    EXPECT_EQ(runToCompletion(model_.updateAccount(
                  kept_, {{"remote", Paths::cloudStorage() + "/Zephrilon-Rel"}})),
              AppModel::SettingsWrite::notWritten);
    EXPECT_EQ(model_.lastError(),
              "This folder lies inside ~/CloudStorage, where your drives appear: a drive over it "
              "would show your drives' files a second time.");
    EXPECT_EQ(service_.call("config/get", {{"name", "local"}}), before);

    // Off it: the check that follows the change clears the refusal.
    QTemporaryDir elsewhere;
    EXPECT_EQ(runToCompletion(model_.updateAccount(rel, {{"remote", elsewhere.path()}})),
              AppModel::SettingsWrite::written);
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return !model_.folderRefusal(rel.domainIdentifier); }, 20));
}

// Jottacloud asks for a login token from its website, which no form field gives: the answer
// rclone suggests (none) fails, and the half-made remote goes. (Backends that sign in in the
// browser are added in the sign-in tests, in a network of their own.)
TEST_F(AddAccountRclone, ADialogueThatFailsLeavesNoRemote) {
    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    fixtures::CategoryLog log("app.zephrilon.model");
    runToCompletion(model_.addAccount({"jottacloud", "Jottacloud", {}}, "Jotta", {}));
    EXPECT_TRUE(
        model_.lastError().value_or("").startsWith("Could not connect: The drive answered: "))
        << model_.lastError().value_or("").toStdString();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("add account failed: backend("))
        << log.lines()[0].toStdString();
    expectNothingChanged(busy);
    EXPECT_EQ(remotes(), (QStringList{"local", "mem"}));
}

// Adds through the service the model's own controller installs, as the app does.
class AddAccountFuse : public fixtures::InstalledServiceTest {
protected:
    QCoro::Task<void> add(QString name, QString folder) {
        return model_.addAccount(alias, std::move(name), {{"remote", std::move(folder)}});
    }

    fixtures::OpenedURLs opened_;
};

TEST_F(AddAccountFuse, ANewDriveIsCreatedListedMountedPolledAndWatched) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir folder;
    fixtures::writeFile(folder.filePath("notes.txt"), "kept notes");
    const qint64 size = 12 * 1024 * 1024;
    QFile large(folder.filePath("large.bin"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(size));
    large.close();

    QSignalSpy busy(&model_, &AppModel::isBusyChanged);
    runToCompletion(add("  Work  ", folder.path()));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    EXPECT_EQ(busy.count(), 2);
    const RuntimeConfig::Drive work{"app.zephrilon.work", "  Work  ", "work:", "alias"};
    EXPECT_EQ(model_.drives(), QList{work});
    EXPECT_EQ(RuntimeConfig::readDefault()->drives, QList{work});
    EXPECT_TRUE(remotes().contains("work"));
    EXPECT_TRUE(ConfigEncryption::configFileIsEncrypted());

    // The domain carries the name as typed, and its folder is mounted and shows the files.
    const QList<FileProviderRegistry::Entry> registered = FileProviderRegistry::read();
    ASSERT_EQ(registered.size(), 1);
    EXPECT_EQ(registered[0].domain.identifier, work.domainIdentifier);
    EXPECT_EQ(registered[0].domain.displayName, "  Work  ");
    EXPECT_EQ(mountsAt(mountPointOf("  Work  ")), 1);
    EXPECT_EQ(fixtures::readFile(mountPointOf("  Work  ") + "/notes.txt"), "kept notes");
    EXPECT_EQ(model_.health().value(work.domainIdentifier), Health::ready());
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return opened_.urls == QList{QUrl::fromLocalFile(mountPointOf("  Work  "))}; }, 20));

    // Polled and watched from now on, not from the next start.
    EXPECT_EQ(model_.poller().drives(), QList{work});
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return model_.poller().lastPolled().contains(work.domainIdentifier); }, 20));
    runToCompletion(serviceClient(QString())->post("core/bwlimit", {{"rate", "4M"}}));
    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.start("cat", {mountPointOf("  Work  ") + "/large.bin"});
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] {
            const auto& shown = model_.transfers().activities();
            return !shown.isEmpty() &&
                   shown[0].id() == work.domainIdentifier + QStringLiteral("-downloading");
        },
        60));
    EXPECT_TRUE(reader.waitForFinished(60000));

    // A second drive of the same name gets a remote of its own.
    runToCompletion(add("Work", folder.path()));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    ASSERT_EQ(model_.drives().size(), 2);
    EXPECT_EQ(model_.drives()[1],
              (RuntimeConfig::Drive{"app.zephrilon.work-2", "Work", "work-2:", "alias"}));
    EXPECT_EQ(mountsAt(mountPointOf("Work")), 1);
    EXPECT_EQ(model_.poller().drives(), model_.drives());
}

// A Local Disk drive shows the folder chosen for it: rclone keeps it as an alias over that
// folder, and what is written through the mount lands there.
TEST_F(AddAccountFuse, ALocalDiskDriveShowsTheFolderChosenForIt) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir folder;
    fixtures::writeFile(folder.filePath("notes.txt"), "kept notes");
    runToCompletion(model_.addAccount({"local", "Local Disk", {}}, "Photos",
                                      {{"folder", folder.path() + "/./"}}));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    const RuntimeConfig::Drive photos{"app.zephrilon.photos", "Photos", "photos:", "local"};
    EXPECT_EQ(model_.drives(), QList{photos});
    const QMap<QString, QString> settings =
        runToCompletion(serviceClient(QString())->remoteSettings("photos"));
    EXPECT_EQ(settings, (QMap<QString, QString>{{"type", "alias"}, {"remote", folder.path()}}));
    EXPECT_EQ(model_.health().value(photos.domainIdentifier), Health::ready());
    EXPECT_EQ(QDir(mountPointOf("Photos")).entryList(QDir::Files), QStringList{"notes.txt"});
    fixtures::writeFile(mountPointOf("Photos") + "/new.txt", "written");
    EXPECT_TRUE(fixtures::processEventsUntil(
        [&] { return fixtures::readFile(folder.filePath("new.txt")) == "written"; }, 20));
}

// rclone works in a private empty folder of its own: a "local" remote without a folder (as
// Local Disk drives were once made) shows nothing, and never the app's programs.
TEST_F(AddAccountFuse, TheServiceWorksInAPrivateEmptyFolder) {
    const std::optional<RcloneClient> client = serviceClient(QString());
    ASSERT_TRUE(client);
    runToCompletion(client->createRemote("bare", "local", {}));
    const RcloneClient::FsInfo info = runToCompletion(client->fsInfo("bare:"));
    const QString folder = DaemonPaths::supportFolder() + "/service-folder";
    EXPECT_EQ(QFileInfo(info.root).canonicalFilePath(), QFileInfo(folder).canonicalFilePath())
        << info.root.toStdString();
    EXPECT_EQ(fixtures::fileMode(folder), 0700);
    EXPECT_TRUE(runToCompletion(serviceClient("bare:")->list(QString())).isEmpty());
}

// A file where the drive's folder would go: the add fails, and nothing of the drive stays, not
// its remote with the password in it, nor its place in the list or a domain that the next start
// would bring back. The file is left as it was.
TEST_F(AddAccountFuse, AFileInTheWayLeavesNoDriveNoRemoteAndNoPassword) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(mountPointOf("Vault3")).path()));
    fixtures::writeFile(mountPointOf("Vault3"), "kept");

    fixtures::CategoryLog log("app.zephrilon.model");
    runToCompletion(
        model_.addAccount({"sftp", "SSH/SFTP", {}}, "Vault3",
                          {{"host", "127.0.0.1"}, {"user", "me"}, {"pass", "kept by nobody"}}));
    ASSERT_TRUE(model_.lastError());
    EXPECT_FALSE(model_.lastError()->isEmpty());
    EXPECT_EQ(log.lines().filter("add account failed: ").size(), 1)
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(model_.isBusy());
    EXPECT_TRUE(model_.drives().isEmpty());
    EXPECT_TRUE(RuntimeConfig::readDefault()->drives.isEmpty());
    EXPECT_TRUE(FileProviderRegistry::read().isEmpty());
    EXPECT_FALSE(remotes().contains("vault3"));
    // The password is kept in the remote's section, which goes whole.
    const QByteArray configuration =
        runToCompletion(serviceClient(QString())->post("config/dump", {}));
    EXPECT_FALSE(configuration.contains("vault3")) << configuration.toStdString();
    EXPECT_EQ(fixtures::readFile(mountPointOf("Vault3")), "kept");
    EXPECT_TRUE(opened_.urls.isEmpty());
}

// Whatever became of the drive list, a start finds the drives again: from the registry of their
// domains (names, order), rclone's configuration (their remotes) and the catalog, also with the
// container folder or the registry gone. Each row changes what the last start left, and a new
// start follows: both drives are there with their names in their order, mounted and showing
// their files, with their catalog rows kept (those of a container that is gone went with it),
// the list is written anew with the service's port as it was, and the window says what
// happened. Adding works again afterwards.
TEST_F(AddAccountFuse, EveryDriveComesBackWhateverBecameOfTheDriveList) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir photos;
    QTemporaryDir work;
    fixtures::writeFile(photos.filePath("beach.jpg"), "sand");
    // A folder nothing lists during the test: its rows stay only if nothing forgets them.
    for (const QTemporaryDir* folder : {&photos, &work}) {
        ASSERT_TRUE(QDir(folder->path()).mkdir("deep"));
        fixtures::writeFile(folder->filePath("deep/kept.txt"), "kept");
    }
    runToCompletion(add("Photos", photos.path()));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    runToCompletion(add("Work Files", work.path()));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    const QList<RuntimeConfig::Drive> added = model_.drives();
    ASSERT_EQ(added.size(), 2);
    // As a start of the app left them.
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
    Defaults::setValue(AppModel::identityKey, AppModel::extensionIdentity);
    const QString location = *RuntimeConfig::defaultURL();
    const QString container = QFileInfo(location).path();
    const QByteArray whole = fixtures::readFile(location);
    const int port = RuntimeConfig::readDefault()->endpoint.port;
    const auto replaced = [&](const QByteArray& bytes) {
        return [&location, bytes] { fixtures::writeFile(location, bytes); };
    };
    RuntimeConfig twice = *RuntimeConfig::readDefault();
    twice.drives.append({added[0].domainIdentifier, "Shadow", added[0].remote, "alias"});
    const QString missing = QStringLiteral(
        "Your drive list was missing, so your drives were "
        "found again.");
    const QString kept = QStringLiteral(
        "Your drive list could not be read, so it was kept as "
        "~/.local/share/\u2026/runtime.json.damaged-");
    const struct {
        const char* name;
        std::function<void()> change;
        QString notice;  // what it begins with; none for a list that reads
        bool rowsKept = true;
    } cases[] = {
        {"missing", [&] { QFile::remove(location); }, missing},
        {"empty", replaced(""), kept},
        {"cut short", replaced(whole.left(whole.size() / 2)), kept},
        {"wrong types", replaced(R"({"version": "1", "endpoint": [], "drives": {}})"), kept},
        {"a drive twice", replaced(twice.encode()), {}},
        {"the container folder gone", [&] { QDir(container).removeRecursively(); }, missing, false},
        {"the registry gone too",
         [&] {
             QFile::remove(location);
             QFile::remove(FileProviderRegistry::registryPath());
         },
         missing},
        {"the container folder and the registry gone",
         [&] {
             QDir(container).removeRecursively();
             QFile::remove(FileProviderRegistry::registryPath());
         },
         missing, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        for (const RuntimeConfig::Drive& drive : added) {
            Catalog(Catalog::defaultURL())
                .reconcile(drive.domainIdentifier, QStringLiteral("deep"),
                           {RcloneEntry{"deep/kept.txt", "kept.txt", 4, {}, {}, false, {}, {}}});
        }
        row.change();

        AppModel restarted;
        restarted.daemon().setProbeSchedule(75, 200ms);
        runToCompletion(restarted.bootstrap());
        EXPECT_EQ(restarted.drives(), added);
        ASSERT_TRUE(RuntimeConfig::readDefault());
        EXPECT_EQ(RuntimeConfig::readDefault()->drives, added);
        // The service runs on where it ran: its own settings keep its port.
        EXPECT_EQ(RuntimeConfig::readDefault()->endpoint.port, port);
        QList<FileProviderDomain> registered;
        for (const FileProviderRegistry::Entry& entry : FileProviderRegistry::read()) {
            registered.append(entry.domain);
        }
        EXPECT_EQ(registered.size(), 2);
        Catalog catalog(Catalog::defaultURL());
        for (const RuntimeConfig::Drive& drive : added) {
            SCOPED_TRACE(drive.displayName.toStdString());
            EXPECT_TRUE(
                std::any_of(registered.cbegin(), registered.cend(), [&](const auto& domain) {
                    return domain.identifier == drive.domainIdentifier &&
                           domain.displayName == drive.displayName;
                }));
            EXPECT_EQ(mountsAt(mountPointOf(drive.displayName)), 1);
            EXPECT_EQ(restarted.health().value(drive.domainIdentifier), Health::ready());
            EXPECT_EQ(bool(catalog.item(drive.domainIdentifier, QStringLiteral("deep/kept.txt"))),
                      row.rowsKept);
        }
        EXPECT_EQ(fixtures::readFile(mountPointOf("Photos") + "/beach.jpg"), "sand");
        EXPECT_EQ(restarted.drivesNotice().value_or(QString()).left(row.notice.size()), row.notice);
        if (row.notice.startsWith(kept)) {
            EXPECT_TRUE(restarted.drivesNotice()->endsWith(" and your drives were found again."));
        }
    }

    QTemporaryDir third;
    AppModel restarted;
    runToCompletion(restarted.bootstrap());
    runToCompletion(restarted.addAccount(alias, "Third", {{"remote", third.path()}}));
    EXPECT_FALSE(restarted.lastError()) << restarted.lastError()->toStdString();
    EXPECT_EQ(RuntimeConfig::readDefault()->drives.size(), 3);
    EXPECT_EQ(mountsAt(mountPointOf("Third")), 1);
}

// The same with the data folder (the container, the support folder, the drives' hosts' folders)
// on a small disk of its own.
class FullDiskFuse : public AddAccountFuse {
protected:
    void SetUp() override {
        disk_.emplace(64 * 1024 * 1024, Paths::dataHome());
        ZEPHRILON_SKIP_WITHOUT_SMALL_DISK(*disk_);
        AddAccountFuse::SetUp();
    }
    void TearDown() override {
        AddAccountFuse::TearDown();
        disk_.reset();
    }

    std::optional<fixtures::SmallDisk> disk_;
};

// A start on a disk with no room left: every file the app keeps is as the last start left it,
// and what holds what it would write already is not written again, so the drive is there,
// registered and mounted, the service that runs serves it, and the window says the disk is full;
// once there is room, nothing is left to mend.
TEST_F(FullDiskFuse, AStartOnAFullDiskFindsEverythingAsItWas) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    QTemporaryDir photos;
    fixtures::writeFile(photos.filePath("beach.jpg"), "sand");
    runToCompletion(add("Photos", photos.path()));
    ASSERT_FALSE(model_.lastError()) << model_.lastError()->toStdString();
    const QList<RuntimeConfig::Drive> added = model_.drives();
    Defaults::setValue(QStringLiteral("hasCompletedOnboarding"), true);
    Defaults::setValue(AppModel::identityKey, AppModel::extensionIdentity);
    const QByteArray list = fixtures::readFile(*RuntimeConfig::defaultURL());
    const QStringList full{QStringLiteral("The disk is full: Zephrilon cannot save its settings.")};

    ASSERT_TRUE(disk_->fill());
    AppModel restarted;
    restarted.daemon().setProbeSchedule(75, 200ms);
    runToCompletion(restarted.bootstrap());
    EXPECT_EQ(restarted.drives(), added);
    EXPECT_EQ(fixtures::readFile(*RuntimeConfig::defaultURL()), list);
    EXPECT_EQ(restarted.notices(), full);
    EXPECT_EQ(restarted.daemon().state().kind, DaemonController::State::Case::running);
    EXPECT_TRUE(restarted.lastRegistrationErrors().isEmpty())
        << restarted.lastRegistrationErrors().join('\n').toStdString();
    EXPECT_EQ(restarted.health().value(added[0].domainIdentifier), Health::ready());
    EXPECT_EQ(mountsAt(mountPointOf("Photos")), 1);

    disk_->release();
    EXPECT_TRUE(fixtures::processEventsUntil([&] { return restarted.notices().isEmpty(); }));
    AppModel next;
    runToCompletion(next.bootstrap());
    EXPECT_EQ(next.drives(), added);
    EXPECT_TRUE(next.notices().isEmpty()) << next.notices().join('\n').toStdString();
    EXPECT_EQ(fixtures::readFile(mountPointOf("Photos") + "/beach.jpg"), "sand");
}

}  // namespace
}  // namespace zephrilon
