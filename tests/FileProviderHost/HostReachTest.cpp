// A drive whose storage stops answering while the service still does (an sftp server behind
// it, stopped): the drive is served as disconnected until it answers again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Shared/Rclone/RcloneClient.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/ServedFolder.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;
using fixtures::ServedFolder;

// Closes return at once, their content staged; a new folder is refused with ENETDOWN; the
// health says the drive cannot be reached. Once the server is back every file arrives, once.
TEST(HostReach, ADriveThatCannotBeReachedTakesClosesAndGetsTheFilesWhenItAnswersAgain) {
    QTemporaryDir storage;
    ServedFolder sftp(ServedFolder::Protocol::sftp, storage.path());
    RcloneService service;
    runToCompletion(
        RcloneClient(service.baseURL(), QString(), service.user(), service.password())
            .createRemote(QStringLiteral("far"), sftp.backend(), sftp.remoteParameters()));
    MountedDrive::Options options;
    options.remote = QStringLiteral("far:");
    options.backend = sftp.backend();
    MountedDrive drive(service, options);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const QString mountPoint = drive.mountPoint();
    const QString identifier = drive.domain().identifier;
    ASSERT_EQ(createError(mountPoint + QStringLiteral("/before.txt"), "before\n"), 0);
    ASSERT_EQ(readFile(storage.filePath(QStringLiteral("before.txt"))), "before\n");

    sftp.stop();
    QStringList names{QStringLiteral("before.txt")};
    for (int number = 0; number < 10; ++number) {
        const QString name = QStringLiteral("file-%1.txt").arg(number);
        names.append(name);
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(createError(mountPoint + '/' + name, name.toUtf8().repeated(1000)), 0)
            << name.toStdString();
        // A bound on a hang, not a measure of speed.
        EXPECT_LT(took.elapsed(), 10000) << name.toStdString();
    }
    EXPECT_EQ(errorOf(::mkdir(QFile::encodeName(mountPoint + QStringLiteral("/folder")).constData(),
                              0755)),
              ENETDOWN);
    EXPECT_TRUE(FileProviderHost::cannotReachDrive(identifier));
    EXPECT_EQ(readFile(mountPoint + QStringLiteral("/file-3.txt")),
              QByteArray("file-3.txt").repeated(1000));

    ASSERT_TRUE(sftp.restart());
    const auto arrived = [&] {
        for (int number = 0; number < 10; ++number) {
            const QString name = QStringLiteral("file-%1.txt").arg(number);
            if (readFile(storage.filePath(name)) != name.toUtf8().repeated(1000)) {
                return false;
            }
        }
        return entriesBelow(storage.path()) == names;
    };
    for (int attempt = 0; attempt < 1200 && !arrived(); ++attempt) {
        QThread::msleep(50);
    }
    EXPECT_TRUE(arrived())
        << entriesBelow(storage.path()).join(' ').toStdString() << "\n"
        << readFile(drive.domainFolder() + QStringLiteral("/host.log")).toStdString();
    EXPECT_FALSE(FileProviderHost::cannotReachDrive(identifier));
    EXPECT_EQ(errorOf(::mkdir(QFile::encodeName(mountPoint + QStringLiteral("/folder")).constData(),
                              0755)),
              0);
}
