/*
 * Exercises how AppModel recovers drive folders that keep a FUSE-backed domain from mounting,
 * against a real FUSE host. Each test writes a runtime drive list, runs bootstrap,
 * clearStaleMounts or repairFinderIntegration to completion, and then checks the registry, the
 * mounts, the stored identity key, health, and the model's error and outcome strings. The clearing
 * test walks a table that closes the trash, replaced-mounts and the rename beside the folder in
 * turn, and resets domains, folders and identity before every row. The other two tests cover a
 * dead FUSE mount in the way and one retry per drive during repair.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cerrno>

#include "App/Engine/DriveDomain.h"
#include "App/Model/AppModel.h"
#include "ModelTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Defaults.h"
#include "Platform/Core/Paths.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderMount.h"
#include "Platform/FileProvider/FileProviderRegistry.h"

namespace zephrilon {
namespace {

using fixtures::localDrive;
using fixtures::mountPointOf;
using fixtures::mountsAt;

// Builds the UTC date suffix that relocated folder names are expected to carry.
QString today() {
    return QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// A drive counts as registered when the registry has an entry for its domain identifier, mounted
// or not.
bool isRegistered(const RuntimeConfig::Drive& drive) {
    return FileProviderRegistry::find(drive.domainIdentifier).has_value();
}

// A leftover folder of the drive, with a file in it, where the drive's folder must go.
void leaveFolder(const QString& displayName) {
    ASSERT_TRUE(QDir().mkpath(mountPointOf(displayName)));
    fixtures::writeFile(mountPointOf(displayName) + QStringLiteral("/old.txt"), "old");
}

// A failing ASSERT inside startBlocked returns only from that helper, so the calling test goes on
// running after it.
class RepairFuse : public fixtures::DomainTest {
protected:
    // Starts up with the drives listed, and expects the first of them blocked by its folder.
    void startBlocked(AppModel& model, const QList<RuntimeConfig::Drive>& drives) {
        writeRuntime(drives);
        runToCompletion(model.bootstrap());
        // Only the first drive is expected to be blocked, because the callers leave a folder for
        // Local alone.
        ASSERT_EQ(model.blockedByStaleFolder(), QList<RuntimeConfig::Drive>{drives.first()});
    }
};

TEST_F(RepairFuse, ClearingMovesTheLeftoverFolderOutOfTheWayAndAddsEveryDomain) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    const RuntimeConfig::Drive other = localDrive("Other");
    // The per-user trash under the data home; a trashed folder lands in its files subfolder, as
    // the first row expects.
    const QString trash = Paths::dataHome() + QStringLiteral("/Trash");
    const QString aside = Paths::supportFolder() + QStringLiteral("/replaced-mounts");
    // The second way's target: the folder's name, a space, then today's date, inside
    // replaced-mounts.
    const QString movedAside = aside + QStringLiteral("/Zephrilon-Local ") + today();
    // The third way's name, placed beside the original in cloud storage.
    const QString renamed = QStringLiteral("Zephrilon-Local (replaced ") + today() + ')';
    // Each row holds a trace label, a step that closes every way before the one under test, the
    // expected staleFolderOutcome, and where old.txt should end up.
    const struct {
        const char* situation;
        std::function<void()> prepare;
        QString outcome;  // empty: nothing can move
        QString movedTo;
    } cases[] = {
        {"the trash takes it", [] {}, QStringLiteral("Local: moved to the Trash (Zephrilon-Local)"),
         trash + QStringLiteral("/files/Zephrilon-Local")},
        {"the trash is a plain file",
         [&] {
             // Putting a plain file where the trash folder belongs leaves no trash the move can
             // use.
             QDir(trash).removeRecursively();
             fixtures::writeFile(trash, "not a folder");
         },
         QStringLiteral("Local: moved to ") + movedAside, movedAside},
        {"replaced-mounts holds that name already",
         [&] {
             // The loop's reset deletes this file, so each later row has to write it again.
             fixtures::writeFile(trash, "not a folder");
             // Any folder already at the aside name, even an empty one, closes that way.
             ASSERT_TRUE(QDir().mkpath(movedAside));
         },
         QStringLiteral("Local: renamed to ") + renamed, Paths::cloudStorage() + '/' + renamed},
        {"the renamed name is taken too",
         [&] {
             fixtures::writeFile(trash, "not a folder");
             ASSERT_TRUE(QDir().mkpath(movedAside));
             // With the renamed name taken too, every way is closed and clearing must fail.
             ASSERT_TRUE(QDir().mkpath(Paths::cloudStorage() + '/' + renamed));
         },
         QString(), QString()},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.situation);
        // Each row starts with no domains, no cloud storage folder, no trash in either form and no
        // replaced-mounts, so one row's leftovers cannot steer the next.
        runToCompletion(FileProviderManager::removeAllDomains());
        QDir(Paths::cloudStorage()).removeRecursively();
        QDir(trash).removeRecursively();
        QFile::remove(trash);
        QDir(aside).removeRecursively();
        // The leftover is made before prepare, which only touches the trash and the targets.
        leaveFolder("Local");
        row.prepare();
        // With no stored identity, bootstrap runs as a first launch, and a success is then seen to
        // store it.
        Defaults::remove(AppModel::identityKey);

        AppModel model;
        startBlocked(model, {local, other});
        // Local's blocked folder does not hold up the other drive's add.
        EXPECT_TRUE(isRegistered(other));
        // Removing every domain first makes the checks below show that clearing adds all of them
        // back, not merely keeps them.
        runToCompletion(FileProviderManager::removeAllDomains());
        runToCompletion(model.clearStaleMounts());
        EXPECT_FALSE(model.isBusy());

        if (row.outcome.isEmpty()) {
            ASSERT_TRUE(model.lastError());
            EXPECT_TRUE(model.lastError()->startsWith(
                QStringLiteral("Could not move the old Local folder out of the way: ")))
                << model.lastError()->toStdString();
            EXPECT_FALSE(model.staleFolderOutcome());
            EXPECT_FALSE(isRegistered(local));
            EXPECT_FALSE(isRegistered(other));
            // A failed clearing leaves Local blocked, with its old folder and file still in place.
            EXPECT_EQ(model.blockedByStaleFolder(), QList<RuntimeConfig::Drive>{local});
            EXPECT_EQ(fixtures::readFile(mountPointOf("Local") + QStringLiteral("/old.txt")),
                      "old");
            continue;
        }
        EXPECT_EQ(model.staleFolderOutcome(), row.outcome);
        EXPECT_FALSE(model.lastError());
        EXPECT_EQ(fixtures::readFile(row.movedTo + QStringLiteral("/old.txt")), "old");
        // Every drive's domain is back, the cleared one mounted where its folder was.
        EXPECT_TRUE(isRegistered(local));
        EXPECT_TRUE(isRegistered(other));
        EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
        // A successful clearing stores the identity, whereas the repair test below leaves it
        // empty.
        EXPECT_EQ(Defaults::stringValue(AppModel::identityKey), AppModel::extensionIdentity);
        EXPECT_NE(model.health().value(local.domainIdentifier), Health::notRegistered());

        // No drive is blocked any more: a second clearing finds nothing.
        EXPECT_TRUE(model.blockedByStaleFolder().isEmpty());
        // The error is reset first so the check sees only the message from the second clearing.
        model.setLastError(std::nullopt);
        runToCompletion(model.clearStaleMounts());
        EXPECT_EQ(model.lastError(), QStringLiteral("There was no leftover folder to clear."));
    }
}

// A leftover folder that is a FUSE mount whose process died. rclone mount stands in for
// another program's file system here.
TEST_F(RepairFuse, ADeadMountInTheWayIsDetachedBeforeItMoves) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    // rclone mounts an empty temporary folder over the drive's folder and is then killed with
    // SIGKILL, which leaves the mount behind disconnected.
    const QString folder = mountPointOf("Local");
    ASSERT_TRUE(QDir().mkpath(folder));
    QTemporaryDir source;
    QProcess rclone;
    rclone.start(QStringLiteral("rclone"),
                 {QStringLiteral("mount"), source.path(), folder, QStringLiteral("--config"),
                  QStringLiteral("/dev/null")});
    ASSERT_TRUE(rclone.waitForStarted());
    ASSERT_TRUE(fixtures::eventually([&] { return mountsAt(folder) == 1; }));
    ::kill(pid_t(rclone.processId()), SIGKILL);
    rclone.waitForFinished();
    struct stat status {};
    // errno is read right after the failing stat, before another call can overwrite it; ENOTCONN
    // is the state clearing has to handle.
    ASSERT_NE(::stat(QFile::encodeName(folder).constData(), &status), 0);
    ASSERT_EQ(errno, ENOTCONN);

    AppModel model;
    startBlocked(model, {local});
    runToCompletion(model.clearStaleMounts());
    EXPECT_EQ(model.staleFolderOutcome(),
              QStringLiteral("Local: moved to the Trash (Zephrilon-Local)"));
    EXPECT_FALSE(model.lastError());
    // Exactly one mount remains, and it has the drive's own type, so rclone's dead mount was taken
    // away rather than left underneath.
    ASSERT_EQ(mountsAt(folder), 1);
    EXPECT_EQ(FileProviderMount::find(folder)->type, QStringLiteral("fuse.zephrilon"));
}

TEST_F(RepairFuse, RepairRetriesEachDriveOnceAndNamesTheOnesThatStillFail) {
    ZEPHRILON_SKIP_WITHOUT_FUSE();
    const RuntimeConfig::Drive local = localDrive("Local");
    const RuntimeConfig::Drive work = localDrive("Work");
    const RuntimeConfig::Drive home = localDrive("Home");
    writeRuntime({local, work, home});
    AppModel model;
    // The drives are set on the model directly with no bootstrap, so the repair works from this
    // list.
    model.setDrives({local, work, home});

    // Local's first add fails on a folder in the way, which goes away while the repair waits
    // to try again: the host's record of why it could not mount tells when.
    leaveFolder("Local");
    // Polling every 10 ms, the timer deletes Local's folder once the host has recorded its
    // failure, then stops; the repair's wait before retrying lets it run, so Local's second try
    // succeeds.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (FileProviderHost::recordedFailure(local.domainIdentifier)) {
            QDir(mountPointOf("Local")).removeRecursively();
            watch.stop();
        }
    });
    watch.start(10);
    // Work and Home stay blocked.
    leaveFolder("Work");
    leaveFolder("Home");

    fixtures::CategoryLog log("app.zephrilon.model");
    runToCompletion(model.repairFinderIntegration());
    // The stopped timer shows that Local's first add really failed before the folder went away.
    EXPECT_FALSE(watch.isActive());
    EXPECT_EQ(model.lastError(),
              QStringLiteral("Could not re-add Work, Home to the file manager. If this computer "
                             "cannot mount drives, install FUSE (the fuse3 package) and try "
                             "again."));
    // Only Work and Home are logged, each once and in list order.
    QStringList failures = log.lines().filter(QStringLiteral("could not re-add"));
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("could not re-add Work: ")));
    EXPECT_TRUE(failures[1].startsWith(QStringLiteral("could not re-add Home: ")));
    EXPECT_EQ(mountsAt(mountPointOf("Local")), 1);
    // Local mounted, but no service runs, so its health reads offline.
    EXPECT_EQ(model.health().value(local.domainIdentifier),
              Health::offline(QStringLiteral("Background service stopped")));
    EXPECT_EQ(model.health().value(work.domainIdentifier), Health::notRegistered());
    // Drives that remain unregistered keep the repair flagged as needed.
    EXPECT_TRUE(model.needsFinderRepair());
    EXPECT_FALSE(model.isBusy());
    // The repair leaves the identity and the clearing's outcome alone.
    EXPECT_TRUE(Defaults::stringValue(AppModel::identityKey).isEmpty());
    EXPECT_FALSE(model.staleFolderOutcome());
}

}  // namespace
}  // namespace zephrilon
