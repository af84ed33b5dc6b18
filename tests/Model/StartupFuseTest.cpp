/*
 * Tests what AppModel::bootstrap does to file-provider domains at start-up with a real FUSE host:
 * which domains it removes, when it stores the extension identity, and which drives it reports as
 * blocked. Each test writes the runtime drive list, starts a model, and then inspects the
 * registry, mounts, host processes, autostart entries and the catalogue. startUp runs one
 * bootstrap in a separate process; it is registered through ZEPHRILON_CHILD_ENTRY and launched by
 * startUpInChild. This lets a later start-up be observed against hosts that an earlier one left
 * running, and its exit code reports whether the identity-driven removal ran.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessTable.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Catalog/Catalog.h"
#include "support/ChildProcess.h"

namespace zephrilon {
namespace {

using fixtures::hostPid;
using fixtures::localDrive;
using fixtures::mountPointOf;
using fixtures::mountsAt;

// The exact log line bootstrap writes when the stored identity makes it remove every domain;
// startUp matches it verbatim.
const QString reRegistering = QStringLiteral("re-registering drives after the identifier change");

// Identifiers come back in registry order, so tests can compare them against an exact list.
QStringList registeredIdentifiers() {
    QStringList identifiers;
    for (const FileProviderRegistry::Entry& entry : FileProviderRegistry::read()) {
        identifiers.append(entry.domain.identifier);
    }
    return identifiers;
}

// True only when the stored value equals the current extension identity; a missing value and an
// older value are both false.
bool identityStored() {
    return Defaults::stringValue(AppModel::identityKey) == AppModel::extensionIdentity;
}

// A start-up in a process of its own, whose arguments are the child's: exits with 1 when the
// stored identity made it remove the domains, else 0.
int startUp(const QStringList&) {
    // The capture starts before the model exists, so it sees every line bootstrap writes.
    fixtures::CategoryLog log("app.zephrilon.model");
    AppModel model;
    runToCompletion(model.bootstrap());
    return log.lines().contains(reRegistering) ? 1 : 0;
}
ZEPHRILON_CHILD_ENTRY(startUp, startUp);

// Waits up to two minutes; a child that does not exit normally gives -1, which cannot be mistaken
// for startUp's 0 or 1.
int startUpInChild(const QStringList& arguments) {
    const auto child = fixtures::startChild(QStringLiteral("startUp"), arguments);
    EXPECT_TRUE(child->waitForFinished(120000));
    return child->exitStatus() == QProcess::NormalExit ? child->exitCode() : -1;
}

// A folder with something in it where the drive's folder must go.
void occupy(const QString& displayName) {
    // Same layout as a leftover folder: the drive's mount point with one file in it.
    ASSERT_TRUE(QDir().mkpath(mountPointOf(displayName)));
    fixtures::writeFile(mountPointOf(displayName) + QStringLiteral("/kept.txt"), "kept");
}

using StartupFuse = fixtures::DomainTest;

TEST_F(StartupFuse, AFirstLaunchRemovesEveryDomainAndStoresTheIdentityOnlyWhenAllAddsSucceed) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    const RuntimeConfig::Drive old = localDrive("Old");
    writeRuntime({old});
    // Old is added straight through the manager, leaving behind a domain that the next list no
    // longer names.
    runToCompletion(FileProviderManager::add(driveDomain(old)));
    ASSERT_EQ(mountsAt(mountPointOf("Old")), 1);

    writeRuntime({local});
    AppModel model;
    // With no identity stored yet, bootstrap removes every domain, Old's included, and then adds
    // only Local.
    runToCompletion(model.bootstrap());
    EXPECT_EQ(registeredIdentifiers(), QStringList{local.domainIdentifier});
    EXPECT_EQ(mountsAt(mountPointOf("Old")), 0);
    EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
    EXPECT_TRUE(identityStored());
    EXPECT_TRUE(model.lastRegistrationErrors().isEmpty());
    EXPECT_TRUE(model.blockedByStaleFolder().isEmpty());

    // Again without a stored identity, and one drive cannot be added: the identity stays
    // unwritten, so the next start-up removes everything once more.
    Defaults::remove(AppModel::identityKey);
    // Blocked's folder is occupied before the list names it, so its add fails on that folder.
    const RuntimeConfig::Drive blocked = localDrive("Blocked");
    occupy("Blocked");
    writeRuntime({local, blocked});
    runToCompletion(model.bootstrap());
    EXPECT_FALSE(identityStored());
    EXPECT_EQ(registeredIdentifiers(), QStringList{local.domainIdentifier});
    EXPECT_EQ(model.blockedByStaleFolder(), QList<RuntimeConfig::Drive>{blocked});
    // The message gives the drive name, then the error domain and code, then a dash and the
    // detail; the test checks only the prefix.
    ASSERT_EQ(model.lastRegistrationErrors().size(), 1);
    EXPECT_TRUE(model.lastRegistrationErrors()[0].startsWith(
        QStringLiteral("Blocked: NSCocoaErrorDomain 516 \u2014 ")))
        << model.lastRegistrationErrors()[0].toStdString();
    // The failed add leaves the folder's content untouched.
    EXPECT_EQ(fixtures::readFile(mountPointOf("Blocked") + QStringLiteral("/kept.txt")), "kept");
    EXPECT_EQ(model.health().value(blocked.domainIdentifier), Health::notRegistered());
}

TEST_F(StartupFuse, OnlyAFolderInTheWayBlocksADrive) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    AppModel model;
    {
        // The adds fail for another reason: this machine cannot mount.
        fixtures::ScopedVariable path("PATH", QByteArray("/nonexistent"));
        runToCompletion(model.bootstrap());
    }
    // A failure of another kind is reported, but it does not mark the drive as blocked.
    EXPECT_TRUE(model.blockedByStaleFolder().isEmpty());
    ASSERT_EQ(model.lastRegistrationErrors().size(), 1);
    EXPECT_TRUE(model.lastRegistrationErrors()[0].startsWith(
        QStringLiteral("Local: NSFileProviderErrorDomain -2001 \u2014 ")))
        << model.lastRegistrationErrors()[0].toStdString();
    // Any failed add leaves the identity unwritten.
    EXPECT_FALSE(identityStored());
}

TEST_F(StartupFuse, ResettingDomainsRemovesThemOnceAndAStaleIdentityOnceMore) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    {
        // The first start-up stores the identity and starts a host for Local; the model is
        // destroyed at the end of the block, while the host keeps running.
        AppModel model;
        runToCompletion(model.bootstrap());
    }
    ASSERT_TRUE(identityStored());
    // The host's pid lets the later steps tell whether the host was replaced.
    const qint64 first = hostPid(local.domainIdentifier);
    ASSERT_GT(first, 0);

    // A current identity and no argument: the registered domain and its host are kept.
    EXPECT_EQ(startUpInChild({}), 0);
    EXPECT_EQ(hostPid(local.domainIdentifier), first);

    // "--reset-domains": removed (the host goes) and added again, but not for the identity.
    EXPECT_EQ(startUpInChild({QStringLiteral("--reset-domains")}), 0);
    const qint64 second = hostPid(local.domainIdentifier);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);

    // With a stale identity the identity's removal follows the argument's.
    Defaults::setValue(AppModel::identityKey, QStringLiteral("app.zephrilon.older"));
    EXPECT_EQ(startUpInChild({QStringLiteral("--reset-domains")}), 1);
    EXPECT_NE(hostPid(local.domainIdentifier), second);
    EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
    EXPECT_TRUE(identityStored());
}

TEST_F(StartupFuse, BeforeOnboardingNoServiceStartsButDomainsRegister) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    writeRuntime({local});
    AppModel model;
    runToCompletion(model.bootstrap());

    // Before onboarding, bootstrap leaves the launch agent unregistered and the daemon not
    // registered, yet the domain still mounts.
    EXPECT_EQ(LaunchAgent(DaemonController::plistName).status(),
              LaunchAgent::Status::notRegistered);
    EXPECT_EQ(model.daemon().state(), DaemonController::State::notRegistered());
    // The catalogue came from the service "runtime.json" names, featured backends first.
    ASSERT_FALSE(model.providers().isEmpty());
    EXPECT_EQ(model.providers().first().name, QStringLiteral("s3"));
    EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
    // With no service running, the mounted drive's health reads offline.
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::offline(QStringLiteral("Background service stopped")));
    EXPECT_FALSE(model.isBusy());
}

// The autostart entries of the hosts of a domain: entries whose command names its host.
QStringList hostAutostartEntries(const QString& domainIdentifier) {
    // A matching entry is one whose raw bytes contain the host name; only .desktop files are read.
    const QString folderName = FileProviderRegistry::hostName(domainIdentifier);
    QStringList found;
    const QDir autostart(Paths::home() + QStringLiteral("/.config/autostart"));
    for (const QString& entry : autostart.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
        if (fixtures::readFile(autostart.filePath(entry)).contains(folderName.toUtf8())) {
            found.append(entry);
        }
    }
    return found;
}

TEST_F(StartupFuse, ADriveDroppedFromTheListLeavesNothingBehindAndTheOtherIsUntouched) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive kept = localDrive("Kept");
    const RuntimeConfig::Drive dropped = localDrive("Dropped");
    // Both drives show the service's "local:" folder, which holds one file.
    fixtures::writeFile(service_.localFolder() + QStringLiteral("/notes.txt"), "notes");
    writeRuntime({kept, dropped});
    {
        AppModel model;
        runToCompletion(model.bootstrap());
        ASSERT_TRUE(model.lastRegistrationErrors().isEmpty());
    }
    for (const RuntimeConfig::Drive& drive : {kept, dropped}) {
        // Recording notes.txt for each drive in the catalogue gives rows whose removal or survival
        // is checked after the next start-up.
        Catalog(Catalog::defaultURL())
            .reconcile(drive.domainIdentifier, QString(),
                       {RcloneEntry{"notes.txt", "notes.txt", 5, {}, {}, false, {}, {}}});
        ASSERT_EQ(mountsAt(mountPointOf(drive.displayName)), 1);
        ASSERT_GT(hostPid(drive.domainIdentifier), 0);
        ASSERT_EQ(hostAutostartEntries(drive.domainIdentifier).size(), 1);
    }
    const qint64 keptHost = hostPid(kept.domainIdentifier);
    // The dropped drive's host and its supervisor share a session of their own.
    const auto droppedHost = ProcessTable::status(hostPid(dropped.domainIdentifier));
    ASSERT_TRUE(droppedHost);
    ASSERT_NE(droppedHost->session, ::getsid(0));

    // The child starts with Dropped taken off the list and the identity current, so only the
    // dropped drive's domain should go.
    writeRuntime({kept});
    EXPECT_EQ(startUpInChild({}), 0);

    EXPECT_EQ(registeredIdentifiers(), QStringList{kept.domainIdentifier});
    EXPECT_EQ(mountsAt(mountPointOf("Dropped")), 0);
    EXPECT_FALSE(QFileInfo::exists(mountPointOf("Dropped")));
    EXPECT_EQ(hostPid(dropped.domainIdentifier), 0);
    // Every member of that session, the supervisor as well as the host, must be gone.
    EXPECT_TRUE(ProcessTable::sessionMembers(droppedHost->session).isEmpty())
        << "the dropped drive's host or supervisor still runs";
    EXPECT_TRUE(hostAutostartEntries(dropped.domainIdentifier).isEmpty());
    Catalog catalog(Catalog::defaultURL());
    EXPECT_EQ(catalog.domains(), QStringList{kept.domainIdentifier});

    // Kept keeps its mount, the same host pid, its autostart entry and its catalogue item.
    EXPECT_EQ(mountsAt(mountPointOf("Kept")), 1);
    EXPECT_EQ(hostPid(kept.domainIdentifier), keptHost);
    EXPECT_EQ(hostAutostartEntries(kept.domainIdentifier).size(), 1);
    EXPECT_TRUE(catalog.item(kept.domainIdentifier, QStringLiteral("notes.txt")));
}

TEST_F(StartupFuse, OddDriveListsStartUpWithOneDrivePerDomainAndAFolderForEach) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    // The drives differ only in identifier and display name.
    const auto drive = [](const QString& name, const QString& displayName) {
        return RuntimeConfig::Drive{QStringLiteral("app.zephrilon.") + name, displayName,
                                    QStringLiteral("local:"), QStringLiteral("alias")};
    };
    // Folder names must fit in 255 bytes after the 10-byte Zephrilon- prefix, leaving 245. Exactly
    // 245 L's fit. The 301-character name would cut to that same folder, so it takes a " 2" suffix
    // and keeps 243 L's (10+243+2=255). The two-byte é keeps 122 (244 bytes). Each e with its
    // combining accent takes three bytes, so 81 pairs fit (243 bytes) and no accent is split from
    // its e. The four-byte character keeps 61 (244 bytes).
    const QString letters(300, u'L');
    // Each row: the drive, and the mount folder's name it gets (its display name cut to fit
    // 255 bytes, never inside a character).
    const struct {
        RuntimeConfig::Drive drive;
        QString folder;
    } cases[] = {
        {drive("plain", "Plain"), "Zephrilon-Plain"},
        {drive("letters", letters), "Zephrilon-" + letters.left(245)},
        {drive("longer", letters + "x"), "Zephrilon-" + letters.left(243) + " 2"},
        {drive("accents", QString(200, u'\u00e9')), "Zephrilon-" + QString(122, u'\u00e9')},
        {drive("combining", QStringLiteral("e\u0301").repeated(100)),
         "Zephrilon-" + QStringLiteral("e\u0301").repeated(81)},
        {drive("faces", QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100)),
         "Zephrilon-" + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(61)},
    };
    QList<RuntimeConfig::Drive> listed;
    for (const auto& row : cases) {
        listed.append(row.drive);
    }
    // A later drive of an identifier already listed: dropped, with an error in the log.
    listed.insert(1, drive("plain", "Shadow"));
    writeRuntime(listed);

    fixtures::CategoryLog log("app.zephrilon.config");
    AppModel model;
    runToCompletion(model.bootstrap());
    QList<RuntimeConfig::Drive> expected;
    for (const auto& row : cases) {
        expected.append(row.drive);
    }
    EXPECT_EQ(model.drives(), expected);
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("drive app.zephrilon.plain is listed twice; the later entry is dropped")))
        << log.lines().join('\n').toStdString();
    EXPECT_TRUE(model.lastRegistrationErrors().isEmpty())
        << model.lastRegistrationErrors().join('\n').toStdString();
    EXPECT_TRUE(identityStored());

    for (const auto& row : cases) {
        SCOPED_TRACE(row.drive.domainIdentifier.toStdString());
        const auto entry = FileProviderRegistry::find(row.drive.domainIdentifier);
        ASSERT_TRUE(entry);
        // Each domain's mount point is its row's folder under cloud storage, within the byte limit
        // and mounted once.
        EXPECT_EQ(entry->mountPoint, Paths::cloudStorage() + '/' + row.folder);
        EXPECT_LE(row.folder.toUtf8().size(), 255);
        EXPECT_EQ(mountsAt(entry->mountPoint), 1);
    }
    // No folder is mounted for the dropped duplicate.
    EXPECT_EQ(mountsAt(mountPointOf("Shadow")), 0);

    // The next start-up keeps every domain, hosts and all.
    const qint64 host = hostPid(QStringLiteral("app.zephrilon.letters"));
    ASSERT_GT(host, 0);
    EXPECT_EQ(startUpInChild({}), 0);
    EXPECT_EQ(hostPid(QStringLiteral("app.zephrilon.letters")), host);
}

}  // namespace
}  // namespace zephrilon
