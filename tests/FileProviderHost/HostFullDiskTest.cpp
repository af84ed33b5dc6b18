// A drive's host whose own folder has no room left: the records it keeps there for the next
// host (the anchor it goes on from, the connection state it starts with) keep their last whole
// bytes, and a disconnection it cannot record is refused rather than half made.

#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>

#include "HostTesting.h"
#include "Platform/Core/Async.h"
#include "Platform/FileProvider/FileProviderHost.h"
#include "Platform/FileProvider/FileProviderItem.h"
#include "Platform/FileProvider/FileProviderManager.h"
#include "Platform/FileProvider/FileProviderRegistry.h"
#include "support/SmallDisk.h"

using namespace zephrilon;
using namespace zephrilon::testing;
using fixtures::MountedDrive;
using fixtures::RcloneService;
using fixtures::SmallDisk;

namespace {

// The host's own account of a signal of the working set.
QJsonObject signalReply(const MountedDrive& drive) {
    return askHost(drive.domain().identifier,
                   {{QStringLiteral("request"), QStringLiteral("signal")},
                    {QStringLiteral("container"), FileProviderItemIdentifier::workingSet}});
}

}  // namespace

TEST(HostFullDisk, TheHostsRecordsKeepTheirLastWholeBytes) {
    // The hosts' folders on a disk of their own; the catalog and the drive elsewhere.
    SmallDisk disk(16 * 1024 * 1024, FileProviderRegistry::folder());
    ZEPHRILON_SKIP_WITHOUT_SMALL_DISK(disk);
    RcloneService service;
    writeFile(service.localFolder() + QStringLiteral("/first.txt"), "first\n");
    MountedDrive drive(service);
    ZEPHRILON_MOUNT_OR_SKIP(drive);
    signalReply(drive);
    writeFile(service.localFolder() + QStringLiteral("/second.txt"), "second\n");
    ASSERT_EQ(signalReply(drive).value(QStringLiteral("updated")).toInteger(), 1);
    const QString anchor = drive.domainFolder() + QStringLiteral("/anchor.json");
    const QByteArray anchorBytes = readFile(anchor);
    ASSERT_FALSE(anchorBytes.isEmpty());

    // A change the host takes in while it cannot record how far it got.
    ASSERT_TRUE(disk.fill());
    writeFile(service.localFolder() + QStringLiteral("/third.txt"), "third\n");
    const QJsonObject reply = signalReply(drive);
    EXPECT_EQ(reply.value(QStringLiteral("updated")).toInteger(), 1);
    EXPECT_NE(reply.value(QStringLiteral("anchor")).toString(),
              QJsonDocument::fromJson(anchorBytes).object().value(QStringLiteral("anchor")));
    EXPECT_EQ(readFile(anchor), anchorBytes);
    disk.release();

    // A disconnection the host records; then one it cannot.
    const auto manager = FileProviderManager::manager(drive.domain());
    ASSERT_TRUE(manager.has_value());
    runToCompletion(manager->disconnect(QStringLiteral("No network connection"),
                                        FileProviderManager::DisconnectionOption::temporary));
    const QString state =
        drive.domainFolder() + u'/' + QLatin1String(FileProviderHost::connectionStateFile);
    const QByteArray stateBytes = readFile(state);
    ASSERT_TRUE(stateBytes.contains("No network connection"));
    ASSERT_TRUE(disk.fill());
    EXPECT_THROW(runToCompletion(manager->disconnect(
                     QStringLiteral("Paused"), FileProviderManager::DisconnectionOption::none)),
                 FileProviderManagerError);
    EXPECT_EQ(readFile(state), stateBytes);
    disk.release();
    runToCompletion(manager->reconnect());
}
