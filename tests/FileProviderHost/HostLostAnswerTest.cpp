// An upload that reached a served drive while its answer was lost (the service frozen just as
// the file landed): the host does not know the drive has it, and finds out from the drive before
// it replaces or deletes the file, so the drive ends with what the mount showed last, a deleted
// file stays deleted, and no conflict copy appears.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <optional>
#include <thread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/ServedFolder.h"
#include "support/TestApplication.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;
using fixtures::ServedFolder;

namespace {

// What the server's folder holds, temporary objects of uploads left out, one name a line.
std::string namesOnServer(const QString& folder) {
    QStringList names;
    for (const QString& name : entriesBelow(folder)) {
        if (!name.startsWith(RcloneClient::temporaryUploadPrefix)) {
            names.append(name);
        }
    }
    return names.join(u'\n').toStdString();
}

}  // namespace

TEST(HostLostAnswer, AFileWhoseUploadLandedUnansweredEndsAsTheMountLastShowedIt) {
    enum class Staged { created, overwritten };
    enum class Then { savedAgain, deleted };
    const struct {
        const char* name;
        Staged staged;
        Then then;
    } cases[] = {
        {"created then saved again", Staged::created, Then::savedAgain},
        {"created then deleted", Staged::created, Then::deleted},
        {"overwritten then saved again", Staged::overwritten, Then::savedAgain},
        {"overwritten then deleted", Staged::overwritten, Then::deleted},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir storage;
        const QString name = QStringLiteral("report.txt");
        const QString onServer = storage.filePath(name);
        const QByteArray first = "the first version\n";
        const QByteArray staged = QByteArray("the version staged while the drive was down\n");
        const QByteArray last = QByteArray("the version saved last, ").repeated(40);
        if (row.staged == Staged::overwritten) {
            writeFile(onServer, first);
        }
        ServedFolder webdav(ServedFolder::Protocol::webdav, storage.path(),
                            {QStringLiteral("--dir-cache-time"), QStringLiteral("0s")});
        RcloneService service;
        MountedDrive drive(service, servedDrive(service, webdav));
        ZEPHRILON_MOUNT_OR_SKIP(drive);
        const QString mounted = drive.mountPoint() + '/' + name;
        const QString log = drive.domainFolder() + QStringLiteral("/host.log");
        const auto failedUploads = [&] {
            return QString::fromUtf8(readFile(log))
                .count(QStringLiteral("upload of ") + name + QStringLiteral(" failed"));
        };
        ASSERT_EQ(listError(drive.mountPoint()), 0);
        if (row.staged == Staged::overwritten) {
            ASSERT_EQ(readFile(mounted), first);
        }

        // Staged while the server is down; sent once it answers again, and frozen as it lands.
        webdav.stop();
        ASSERT_EQ(createError(mounted, staged), 0);
        ASSERT_TRUE(webdav.restart());
        bool landed = false;
        // Looked for every 50 µs or so, for a minute at least.
        for (int attempt = 0; attempt < 1200000 && !landed; ++attempt) {
            if (QFileInfo(onServer).size() == staged.size() && readFile(onServer) == staged) {
                ::kill(pid_t(service.pid()), SIGSTOP);
                landed = true;
            }
            QThread::usleep(50);
        }
        const int failedBefore = failedUploads();
        ASSERT_TRUE(landed) << "the upload never landed\n" << readFile(log).toStdString();
        // The host gives up waiting for the answer.
        ASSERT_TRUE(
            fixtures::processEventsUntil([&] { return failedUploads() > failedBefore; }, 120))
            << readFile(log).toStdString();

        // The next change comes while the service is still frozen; it wakes up meanwhile.
        int changed = -1;
        std::thread changing([&] {
            changed = row.then == Then::savedAgain
                          ? saveError(mounted, last)
                          : errorOf(::unlink(QFile::encodeName(mounted).constData()));
        });
        ::kill(pid_t(service.pid()), SIGCONT);
        changing.join();

        if (row.then == Then::savedAgain) {
            EXPECT_EQ(changed, 0);
            EXPECT_TRUE(
                fixtures::processEventsUntil([&] { return readFile(onServer) == last; }, 120))
                << readFile(onServer).toStdString() << "\n"
                << readFile(log).toStdString();
            EXPECT_EQ(readFile(mounted).toStdString(), last.toStdString());
            EXPECT_EQ(namesOnServer(storage.path()), name.toStdString());
            continue;
        }
        // A delete the drive could not be asked for yet fails, and the file stays in the mount
        // as on the drive; asked again once the drive answers, it goes from both.
        if (changed != 0) {
            EXPECT_EQ(readFile(mounted), staged) << changed;
            ASSERT_TRUE(fixtures::processEventsUntil(
                [&] {
                    changed = errorOf(::unlink(QFile::encodeName(mounted).constData()));
                    return changed == 0 || changed == ENOENT;
                },
                120))
                << changed;
        }
        EXPECT_FALSE(QFileInfo::exists(onServer));
        // Stays deleted: a file made afterwards arrives, and the deleted one did not come back.
        ASSERT_EQ(createError(drive.mountPoint() + QStringLiteral("/after.txt"), "after\n"), 0);
        ASSERT_TRUE(fixtures::processEventsUntil(
            [&] { return readFile(storage.filePath(QStringLiteral("after.txt"))) == "after\n"; },
            120));
        EXPECT_EQ(namesOnServer(storage.path()), "after.txt");
        EXPECT_EQ(statError(mounted), ENOENT);
    }
}
