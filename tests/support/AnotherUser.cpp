/*
 * Helpers for tests that need a second, unprivileged user: a folder of root's that others may
 * enter but not change, and a rerun of this test program as nobody in a mount namespace of its
 * own, whose result passes, fails or skips the calling test. The folder's path reaches the rerun
 * through an environment variable, which given() reads back there.
 */
#include "support/AnotherUser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace zephrilon::fixtures {

namespace {

// Set by expectPassingAsNobody in the rerun's environment and read by given(); given() ignores it
// under root, so a run as root never takes itself for the rerun.
const char* const givenFolderVariable = "ZEPHRILON_TEST_FOLDER_OF_ROOT";

}  // namespace

bool canSwitchUser() {
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

// The Xs are replaced with a unique name; mode 0755 lets every user enter and read the folder
// while only root may change it.
FolderOfRoot::FolderOfRoot() : directory_(QStringLiteral("/tmp/zephrilon-of-root-XXXXXX")) {
    EXPECT_TRUE(directory_.isValid());
    EXPECT_EQ(::chmod(QFile::encodeName(directory_.path()).constData(), 0755), 0);
}

void FolderOfRoot::add(const QString& relative, std::optional<QByteArray> content, mode_t mode) {
    const QString path = directory_.filePath(relative);
    // For a file only its parent folders are made; for a folder, the path itself.
    ASSERT_TRUE(QDir().mkpath(content ? QFileInfo(path).path() : path)) << path.toStdString();
    if (content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(*content), content->size());
    }
    // The mode is set last, so it holds even when it forbids the writing done just above.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

std::optional<QString> FolderOfRoot::given() {
    const QString folder = qEnvironmentVariable(givenFolderVariable);
    if (folder.isEmpty() || ::geteuid() == 0) {
        return std::nullopt;
    }
    return folder;
}

void expectPassingAsNobody(const QString& filter, const FolderOfRoot* folder) {
    if (!canSwitchUser()) {
        GTEST_SKIP() << "switching to another user needs root and setpriv";
    }
    // Exits with 77 when the namespace or the device cannot be made.
    const QString script = QStringLiteral(
        "if [ \"$(stat -c %a /dev/fuse)\" != 666 ]; then "
        "d=$(mktemp -d) && mount -t tmpfs none \"$d\" && "
        "mknod -m 666 \"$d/fuse\" c $((0x$(stat -c %t /dev/fuse))) $((0x$(stat -c %T /dev/fuse))) "
        "&& mount --bind \"$d/fuse\" /dev/fuse && umount -l \"$d\" && rmdir \"$d\" || exit 77; "
        "fi; "
        "exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- \"$0\" \"$1\"");
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Where the other user can make its HOME.
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    if (folder != nullptr) {
        environment.insert(QString::fromLatin1(givenFolderVariable), folder->path());
    }
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // unshare -m gives the script a mount namespace of its own, so the bind mount over /dev/fuse
    // leaves the host's untouched; sh receives this program as $0 and the filter as $1, which
    // setpriv then runs as nobody.
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
               QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
               QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(run.waitForStarted());
    // 300000 ms is five minutes; a rerun still going then is killed and reaped before the failure.
    if (!run.waitForFinished(300000)) {
        run.kill();
        run.waitForFinished();
        FAIL() << "the tests run as the user nobody did not end";
    }
    const QString output = QString::fromUtf8(run.readAll());
    // Exit 77 means the script could not make the namespace or device; a skipped test in the rerun
    // also skips the caller, so a partial rerun is not counted as a pass.
    if (run.exitCode() == 77 || output.contains(QStringLiteral("[  SKIPPED ]"))) {
        GTEST_SKIP() << "as the user nobody: " << output.toStdString();
    }
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ]"))) << output.toStdString();
}

}  // namespace zephrilon::fixtures
