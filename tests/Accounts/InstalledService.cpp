/*
 * Support for tests that run against the rclone service the app's own controller installs.
 * remotes() asks that service for its remote names through the client the runtime config names.
 * InstalledServiceTest installs the service over an empty rclone config before each test. It can
 * freeze the service's whole session with SIGSTOP, and it resumes the session with SIGCONT, which
 * teardown also runs.
 */
#include "InstalledService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <csignal>

#include "App/Engine/DaemonController.h"
#include "App/Engine/DriveClient.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Platform/Desktop/LaunchAgent.h"
#include "Platform/Desktop/LaunchAgentRegistration.h"
#include "Shared/Config/DaemonPaths.h"
#include "Shared/Rclone/RcloneClient.h"

namespace zephrilon::fixtures {

QStringList remotes() {
    // With no client to reach the service, the test is failed and an empty list is returned.
    const std::optional<RcloneClient> client = serviceClient(QString());
    if (!client) {
        ADD_FAILURE() << "no service";
        return {};
    }
    const QByteArray reply = runToCompletion(client->post("config/listremotes", {}));
    QStringList names;
    // A reply that is not JSON or has no "remotes" array yields an empty list.
    for (const QJsonValue& name : QJsonDocument::fromJson(reply)["remotes"].toArray()) {
        names.append(name.toString());
    }
    names.sort();
    return names;
}

void InstalledServiceTest::SetUp() {
    DomainTest::SetUp();
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    // An empty config file is written before the install so that the service starts with no
    // remotes.
    writeFile(DaemonPaths::rcloneConfigURL(), "");
    model_.daemon().setProbeSchedule(75, std::chrono::milliseconds(200));
    runToCompletion(model_.daemon().install({}));
    ASSERT_EQ(model_.daemon().state().kind, DaemonController::State::Case::running);
}

void InstalledServiceTest::TearDown() {
    thaw();
    DomainTest::TearDown();
}

void InstalledServiceTest::freeze() {
    const auto registration =
        LaunchAgentRegistration::read(LaunchAgent(DaemonController::plistName).registrationPath());
    ASSERT_TRUE(registration && registration->ownsSession());
    // A negative pid sends the signal to the whole process group. ownsSession is asserted first so
    // that this group is the agent's own session, supervisor included.
    ASSERT_EQ(::kill(-pid_t(registration->pid), SIGSTOP), 0);
    frozenSession_ = registration->pid;
}

void InstalledServiceTest::thaw() {
    // Zero means nothing is frozen. Resetting it after SIGCONT means a test that thaws itself
    // leaves teardown nothing to send.
    if (frozenSession_ != 0) {
        ::kill(-pid_t(frozenSession_), SIGCONT);
        frozenSession_ = 0;
    }
}

}  // namespace zephrilon::fixtures
