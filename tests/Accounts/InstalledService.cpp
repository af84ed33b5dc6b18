#include "InstalledService.h"

#include "App/Engine/DaemonController.h"
#include "Platform/Core/Async.h"
#include "Platform/Core/Paths.h"
#include "Shared/Config/DaemonPaths.h"

namespace zephrilon::fixtures {

void InstalledServiceTest::SetUp() {
    DomainTest::SetUp();
    ASSERT_TRUE(Paths::ensurePrivateFolder(DaemonPaths::supportFolder()));
    writeFile(DaemonPaths::rcloneConfigURL(), "");
    model_.daemon().setProbeSchedule(75, std::chrono::milliseconds(200));
    runToCompletion(model_.daemon().install({}));
    ASSERT_EQ(model_.daemon().state().kind, DaemonController::State::Case::running);
}

}  // namespace zephrilon::fixtures
