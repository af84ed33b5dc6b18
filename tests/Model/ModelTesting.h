#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "App/Model/AppModel.h"

#include "../Daemon/DaemonTestSupport.h"
#include "Shared/Config/RuntimeConfig.h"
#include "support/MountedDrive.h"
#include "support/RcloneService.h"

namespace zephrilon::fixtures {

// A drive over the test service's "local:" alias: identifier "app.zephrilon.<name in lower
// case>", shown as `name`.
RuntimeConfig::Drive localDrive(const QString& name);

// The folder the File Provider layer mounts a drive of this display name at.
QString mountPointOf(const QString& displayName);

// The pid of the host that serves the domain, as its control socket gives it; 0 when none
// answers.
qint64 hostPid(const QString& domainIdentifier);

// Kills the domain's host and its supervisor (its whole session) and waits until they are gone:
// the mount is left dead.
void killHostAndSupervisor(const QString& domainIdentifier);

// For tests whose model registers real domains: a real rclone service for the drives' hosts
// ("runtime.json" names it), the service test's settings, and at teardown every domain removed,
// every host that is left killed and every mount left under ~/CloudStorage detached.
class DomainTest : public ServiceTest {
public:
    // Whether this machine can mount drives (FUSE).
    static bool canMount();

protected:
    void SetUp() override;
    void TearDown() override;

    // "runtime.json" naming the test service and these drives.
    void writeRuntime(const QList<RuntimeConfig::Drive>& drives) const;

    RcloneService service_;
};

// For tests of the app as a user runs it: onboarding done, the drive "Local" over a folder of
// its own that holds "notes.txt" (a remote of the app's own drive settings file), and the app
// started as it starts: its service installed, the drive mounted.
class InstalledDriveTest : public DomainTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts `app_` anew (the one before quits first).
    void launch();

    const RuntimeConfig::Drive drive_ = localDrive(QStringLiteral("Local"));
    QTemporaryDir storage_;
    std::unique_ptr<AppModel> app_;
};

}  // namespace zephrilon::fixtures

#define ZEPHRILON_SKIP_WITHOUT_FUSE()                                       \
    do {                                                                    \
        if (!::zephrilon::fixtures::DomainTest::canMount()) {               \
            GTEST_SKIP() << "this machine has no /dev/fuse or fusermount3"; \
        }                                                                   \
    } while (false)
