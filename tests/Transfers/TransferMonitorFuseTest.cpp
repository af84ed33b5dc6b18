// The monitor over a real drive: its host reports the transfers of reads through its mount.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QProcess>

#include "App/Engine/TransferMonitor.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"
#include "support/TestApplication.h"

namespace zephrilon {
namespace {

using fixtures::MountedDrive;
using fixtures::RcloneService;
using Activity = TransferMonitor::Activity;

// Reads a 200,000,000-byte file through the mount with cat. The monitor must show exactly one
// download of that full size, which goes away once the read ends.
TEST(TransferMonitorFuse, ReadingALargeFileThroughTheMountShowsItsDownload) {
    constexpr qint64 size = 200'000'000;
    RcloneService service;
    QFile large(service.localFolder() + QStringLiteral("/large.bin"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.resize(size));
    large.close();
    // The service sends content at 40 MiB/s, so the download spans several samples.
    service.call(QStringLiteral("core/bwlimit"), {{QStringLiteral("rate"), QStringLiteral("40M")}});
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    const RuntimeConfig::Drive local{drive.domain().identifier, drive.domain().displayName,
                                     service.localRemote(), QStringLiteral("alias")};

    TransferMonitor monitor;
    QList<Activity> seen;
    // Every published list is recorded, and whenever one is non-empty the summary must read
    // Downloading, so no upload may show during the read.
    QObject::connect(&monitor, &TransferMonitor::activitiesChanged, [&] {
        seen.append(monitor.activities());
        if (!monitor.activities().isEmpty()) {
            EXPECT_EQ(monitor.summary(), QStringLiteral("Downloading"));
        }
    });
    monitor.start({local});
    // Nothing has been read yet, so the first sample shows no activity.
    EXPECT_TRUE(monitor.activities().isEmpty());

    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.start(QStringLiteral("cat"), {drive.mountPoint() + QStringLiteral("/large.bin")});
    // Waits until a sample catches the read in progress.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return !monitor.activities().isEmpty(); }, 60));
    const Activity shown = monitor.activities().value(0);
    EXPECT_EQ(monitor.activities().size(), 1);
    EXPECT_EQ(shown.id(), local.domainIdentifier + QStringLiteral("-downloading"));
    EXPECT_EQ(shown.driveName, QStringLiteral("Local"));
    EXPECT_EQ(shown.kind, Activity::Kind::downloading);
    EXPECT_EQ(shown.total, size);
    // completed below size shows that the activity was caught mid-download, not after it.
    EXPECT_LT(shown.completed, size);
    EXPECT_EQ(shown.fileCount, 1);

    ASSERT_TRUE(
        fixtures::processEventsUntil([&] { return reader.state() == QProcess::NotRunning; }, 60));
    EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reader.exitCode(), 0);
    // Once the file is in, the activity goes.
    ASSERT_TRUE(fixtures::processEventsUntil([&] { return monitor.activities().isEmpty(); }, 60));
    // With nothing shown, the summary holds no value.
    EXPECT_FALSE(monitor.summary());
    // Every activity shown was this download, never more than the file.
    for (const Activity& activity : seen) {
        EXPECT_EQ(activity.id(), shown.id());
        EXPECT_LE(activity.completed, activity.total);
        EXPECT_EQ(activity.total, size);
    }
}

}  // namespace
}  // namespace zephrilon
