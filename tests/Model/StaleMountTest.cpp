#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "App/Model/StaleMount.h"
#include "Platform/Core/Paths.h"
#include "support/TestHome.h"

namespace zephrilon {
namespace {

void makeFolder(const QString& path, const QByteArray& fileContent = "kept") {
    ASSERT_TRUE(QDir().mkpath(path));
    QFile file(path + "/inside.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fileContent);
}

QString today() {
    return QDateTime::currentDateTimeUtc().date().toString("yyyy-MM-dd");
}

TEST(StaleMount, FindsTheFirstEntryWhoseNameNormalisesToTheDisplayName) {
    QTemporaryDir root;
    const struct {
        QStringList entries;
        QString displayName;
        QString expected;  // empty: nothing found
    } cases[] = {
        {{"Zephrilon-my-drive"}, "My Drive", "Zephrilon-my-drive"},
        {{"Zephrilon-MY DRIVE"}, "My Drive", "Zephrilon-MY DRIVE"},
        {{"Zephrilon-My.Drive"}, "My Drive", "Zephrilon-My.Drive"},
        {{"zephrilon-my-drive"}, "My Drive", ""},  // the prefix is case-sensitive
        {{"Zephrilon-My Drive 2"}, "My Drive", ""},
        {{"Zephrilon-"}, "!!!", "Zephrilon-"},  // punctuation only on both sides
        {{"Zephrilon-..."}, "---", "Zephrilon-..."},
        {{"Zephrilon-Café"}, "cafe", ""},  // letters are compared, not folded
        {{"Zephrilon-Café"}, "CAFÉ", "Zephrilon-Café"},
        {{"Other"}, "Other", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.entries.join(',').toStdString() + " / " + row.displayName.toStdString());
        QTemporaryDir folder;
        for (const QString& entry : row.entries) {
            ASSERT_TRUE(QDir(folder.path()).mkdir(entry));
        }
        const auto found = StaleMount::folder(row.displayName, folder.path());
        if (row.expected.isEmpty()) {
            EXPECT_FALSE(found);
        } else {
            EXPECT_EQ(found, folder.filePath(row.expected));
        }
    }
    EXPECT_FALSE(StaleMount::folder("My Drive", root.filePath("missing")));
}

TEST(StaleMount, SeveralMatchesGiveTheFirstInListingOrder) {
    QTemporaryDir folder;
    for (const char* name : {"Zephrilon-my drive", "Zephrilon-MY-DRIVE", "Zephrilon-My_Drive"}) {
        ASSERT_TRUE(QDir(folder.path()).mkdir(name));
    }
    const QStringList listed =
        QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Unsorted);
    EXPECT_EQ(StaleMount::folder("My Drive", folder.path()), folder.filePath(listed.first()));
}

TEST(StaleMount, DefaultRootIsTheCloudStorageFolder) {
    const QString leftover = Paths::cloudStorage() + "/Zephrilon-Photos";
    makeFolder(leftover);
    EXPECT_EQ(StaleMount::folder("photos"), leftover);
    QDir(Paths::cloudStorage()).removeRecursively();
}

// The three ways, each taken when the ones before it fail: the trash, the support folder's
// "replaced-mounts", then a rename beside itself. Nothing already at a target is replaced.
TEST(StaleMount, RelocationFallsFromTheTrashToReplacedMountsToARename) {
    // Qt's trash would fall back to the working directory when the home trash cannot be made;
    // nothing may ever land there.
    QTemporaryDir workingDirectory;
    const QString savedDirectory = QDir::currentPath();
    QDir::setCurrent(workingDirectory.path());
    const QString cloud = Paths::cloudStorage();
    const QString trash = Paths::dataHome() + "/Trash";
    const QString aside = Paths::supportFolder() + "/replaced-mounts";

    const QString first = cloud + "/Zephrilon-A";
    makeFolder(first, "first");
    const auto trashed = StaleMount::relocate(first);
    EXPECT_EQ(trashed.kind, StaleMount::Relocation::Case::trashed);
    EXPECT_TRUE(trashed.path.startsWith(trash + "/files/"));
    EXPECT_EQ(trashed.explanation(),
              "moved to the Trash (" + QFileInfo(trashed.path).fileName() + ")");
    EXPECT_TRUE(QFileInfo::exists(trashed.path + "/inside.txt"));
    EXPECT_FALSE(QFileInfo::exists(first));

    // No usable trash: a plain file stands where it belongs.
    ASSERT_TRUE(QDir(trash).removeRecursively());
    QFile blocker(trash);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString second = cloud + "/Zephrilon-B";
    makeFolder(second, "second");
    const auto movedAside = StaleMount::relocate(second);
    EXPECT_EQ(movedAside.kind, StaleMount::Relocation::Case::movedAside);
    EXPECT_EQ(movedAside.path, aside + "/Zephrilon-B " + today());
    EXPECT_EQ(movedAside.explanation(), "moved to " + movedAside.path);
    EXPECT_EQ(QFileInfo(aside).permissions() & 0x0077, 0);

    // The same name on the same day: the place aside is taken (even by an empty folder, which a
    // plain rename would replace), so the folder is renamed beside itself.
    makeFolder(second, "third");
    const auto renamed = StaleMount::relocate(second);
    EXPECT_EQ(renamed.kind, StaleMount::Relocation::Case::renamed);
    EXPECT_EQ(renamed.path, cloud + "/Zephrilon-B (replaced " + today() + ")");
    EXPECT_EQ(renamed.explanation(), "renamed to Zephrilon-B (replaced " + today() + ")");
    QFile aside2(movedAside.path + "/inside.txt");
    ASSERT_TRUE(aside2.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside2.readAll(), "second");

    // Every way taken: the error names the reason and the folder stays.
    makeFolder(second, "fourth");
    EXPECT_THROW(StaleMount::relocate(second), StaleMount::RelocationError);
    EXPECT_TRUE(QFileInfo::exists(second + "/inside.txt"));
    QFile::remove(trash);

    EXPECT_EQ(QDir(workingDirectory.path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    QDir::setCurrent(savedDirectory);
}

// A leftover folder that is a FUSE mount whose process died answers ENOTCONN; it is detached
// before the move. rclone mount stands in for a host here: it is a real FUSE file system.
TEST(StaleMountFuse, ADeadMountIsDetachedBeforeItMoves) {
    if (!QFileInfo::exists("/dev/fuse") ||
        QStandardPaths::findExecutable("fusermount3").isEmpty()) {
        GTEST_SKIP() << "this machine has no /dev/fuse or fusermount3";
    }
    QTemporaryDir source;
    const QString mount = Paths::cloudStorage() + "/Zephrilon-Dead";
    ASSERT_TRUE(QDir().mkpath(mount));
    QProcess rclone;
    rclone.start("rclone", {"mount", source.path(), mount, "--config", "/dev/null"});
    ASSERT_TRUE(rclone.waitForStarted());
    bool mounted = false;
    for (int wait = 0; wait < 100 && !mounted; ++wait) {
        QThread::msleep(50);
        QFile mountInfo("/proc/self/mountinfo");
        mountInfo.open(QIODevice::ReadOnly);
        mounted = mountInfo.readAll().contains(QFile::encodeName(mount));
    }
    if (!mounted) {
        rclone.kill();
        rclone.waitForFinished();
        GTEST_SKIP() << "mounting is refused here";
    }
    ::kill(pid_t(rclone.processId()), SIGKILL);
    rclone.waitForFinished();
    struct stat status {};
    ASSERT_NE(::stat(QFile::encodeName(mount).constData(), &status), 0);
    ASSERT_EQ(errno, ENOTCONN);

    const auto moved = StaleMount::relocate(mount);
    EXPECT_EQ(moved.kind, StaleMount::Relocation::Case::trashed);
    EXPECT_FALSE(QFileInfo::exists(mount));
    QFile mountInfo("/proc/self/mountinfo");
    mountInfo.open(QIODevice::ReadOnly);
    EXPECT_FALSE(mountInfo.readAll().contains(QFile::encodeName(mount)));
}

}  // namespace
}  // namespace zephrilon
