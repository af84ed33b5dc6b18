// What the drive's refusals of this user answer through the mount: each call fails with the
// system's own error, a refused upload keeps its content in the recovered content and is never
// sent again, and the mount lists nothing the drive does not hold.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <functional>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/AnotherUser.h"
#include "support/Immutable.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::Immutable;
using fixtures::MountedDrive;
using fixtures::RcloneService;

namespace {

// A drive over `folder`, through an alias remote of the service made for it.
MountedDrive::Options driveOver(const RcloneService& service, const QString& folder) {
    runToCompletion(RcloneClient(service.baseURL(), QString(), service.user(), service.password())
                        .createRemote(QStringLiteral("refusing"), QStringLiteral("alias"),
                                      {{QStringLiteral("remote"), folder}}));
    MountedDrive::Options options;
    options.remote = QStringLiteral("refusing:");
    options.backend = QStringLiteral("alias");
    return options;
}

// Each change the drive refuses in its folder "refused" (which holds "existing.txt", with
// "before\n", and the empty folder "inner"), made through the mount: the error it answers is
// `expected`, the mount then lists what the drive holds and nothing else, and the file reads
// as the drive has it. The content of each refused upload is in the recovered content, sent
// once and never again.
void expectEveryChangeRefused(const MountedDrive& drive, const QString& folder, int expected) {
    const QString mounted = drive.mountPoint() + QStringLiteral("/refused/");
    const QString onDrive = folder + QStringLiteral("/refused");
    const auto path = [&](const char* name) { return QFile::encodeName(mounted + name); };
    const struct {
        const char* operation;
        std::function<int()> run;
    } changes[] = {
        {"create", [&] { return createError(mounted + "new.txt", "new\n"); }},
        {"write and close", [&] { return saveError(mounted + "existing.txt", "changed\n"); }},
        {"unlink", [&] { return errorOf(::unlink(path("existing.txt").constData())); }},
        {"mkdir", [&] { return errorOf(::mkdir(path("made").constData(), 0755)); }},
        {"rename",
         [&] { return errorOf(::rename(path("existing.txt").constData(), path("renamed.txt"))); }},
        {"rmdir", [&] { return errorOf(::rmdir(path("inner").constData())); }},
    };
    const QStringList held = namesIn(onDrive);
    ASSERT_EQ(held, QStringList({QStringLiteral("existing.txt"), QStringLiteral("inner")}));
    for (const auto& change : changes) {
        SCOPED_TRACE(change.operation);
        EXPECT_EQ(change.run(), expected);
        EXPECT_EQ(namesIn(mounted), held);
        EXPECT_EQ(namesIn(onDrive), held);
        EXPECT_EQ(readFile(mounted + "existing.txt"), "before\n");
    }

    const QDir recovered(FileProviderRegistry::stagingDirectory(drive.domain().identifier) +
                         QStringLiteral("/partial"));
    QByteArrayList kept;
    for (const QString& name : recovered.entryList(QDir::Files)) {
        kept.append(readFile(recovered.filePath(name)));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, QByteArrayList({"changed\n", "new\n"}));
    // A retry would come within a second and a half.
    const QString log = drive.domainFolder() + QStringLiteral("/host.log");
    QThread::msleep(1500);
    EXPECT_EQ(readFile(log).count("the drive cannot take"), 2) << readFile(log).toStdString();
    EXPECT_FALSE(readFile(log).contains("upload of")) << readFile(log).toStdString();
}

// A temporary folder on a file system that keeps the immutable flag: the temporary folder's,
// else /var/tmp's; none when neither does.
std::unique_ptr<QTemporaryDir> folderThatTakesImmutable() {
    for (const QString& place : {QDir::tempPath(), QStringLiteral("/var/tmp")}) {
        auto folder =
            std::make_unique<QTemporaryDir>(place + QStringLiteral("/zephrilon-refusing-XXXXXX"));
        if (folder->isValid() && Immutable(folder->path()).holds()) {
            return folder;
        }
    }
    return nullptr;
}

}  // namespace

// An immutable folder refuses every change, to root as well: "operation not permitted".
TEST(HostRefusals, AnImmutableFolderRefusesEveryChangeWithEPERM) {
    const std::unique_ptr<QTemporaryDir> folder = folderThatTakesImmutable();
    if (!folder) {
        GTEST_SKIP() << "neither " << QDir::tempPath().toStdString()
                     << " nor /var/tmp keeps the immutable flag (chattr +i needs root and a "
                        "file system that has it)";
    }
    writeFile(folder->filePath(QStringLiteral("refused/existing.txt")), "before\n");
    ASSERT_TRUE(QDir().mkpath(folder->filePath(QStringLiteral("refused/inner"))));
    RcloneService service;
    MountedDrive drive(service, driveOver(service, folder->path()));
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    // Listed before it is made immutable, so that the host knows what it holds.
    ASSERT_EQ(namesIn(drive.mountPoint() + QStringLiteral("/refused")).size(), 2);
    const Immutable immutable(folder->filePath(QStringLiteral("refused")));
    ASSERT_TRUE(immutable.holds());

    expectEveryChangeRefused(drive, folder->path(), EPERM);
}

// The same for another user than root in a folder of root's, whose modes refuse that user:
// "permission denied". Run by AsAnotherUser below.
TEST(HostRefusals, AFolderOfAnotherUserRefusesEveryChangeAndEveryReadWithEACCES) {
    const std::optional<QString> given = fixtures::FolderOfRoot::given();
    if (!given) {
        GTEST_SKIP() << "run by HostRefusals.AsAnotherUser, as the user nobody";
    }
    const QString folder = *given;
    RcloneService service;
    MountedDrive drive(service, driveOver(service, folder));
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    EXPECT_EQ(namesIn(mountPoint),
              QStringList({QStringLiteral(".zephrilon-trash"), QStringLiteral("locked"),
                           QStringLiteral("open"), QStringLiteral("refused"),
                           QStringLiteral("unreadable.txt")}));
    // A folder this user may not enter is no empty one, and a file it may not read no missing
    // one.
    EXPECT_EQ(listError(mountPoint + QStringLiteral("/locked")), EACCES);
    EXPECT_EQ(readError(mountPoint + QStringLiteral("/unreadable.txt")), EACCES);
    EXPECT_EQ(statError(mountPoint + QStringLiteral("/unreadable.txt")), 0);
    // The drive's changes come in all the same: the folder that cannot be read is left as it is.
    EXPECT_EQ(namesIn(mountPoint + QStringLiteral("/open")), QStringList());
    writeFile(folder + QStringLiteral("/open/new.txt"), "new\n");
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    runToCompletion(manager->signalEnumerator(FileProviderItemIdentifier::workingSet));
    EXPECT_EQ(namesIn(mountPoint + QStringLiteral("/open")), QStringList{"new.txt"});
    EXPECT_EQ(listError(mountPoint + QStringLiteral("/locked")), EACCES);

    expectEveryChangeRefused(drive, folder, EACCES);
}

TEST(HostRefusals, AsAnotherUser) {
    fixtures::FolderOfRoot folder;
    folder.add(QStringLiteral("refused/existing.txt"), "before\n", 0644);
    folder.add(QStringLiteral("refused/inner"), std::nullopt, 0755);
    folder.add(QStringLiteral("refused"), std::nullopt, 0755);
    folder.add(QStringLiteral("locked/inside.txt"), "inside\n", 0644);
    folder.add(QStringLiteral("locked"), std::nullopt, 0);
    folder.add(QStringLiteral("unreadable.txt"), "private\n", 0600);
    folder.add(QStringLiteral("open"), std::nullopt, 0777);
    fixtures::expectPassingAsNobody(
        QStringLiteral("HostRefusals.AFolderOfAnotherUserRefusesEveryChangeAndEveryReadWithEACCES"),
        &folder);
}
