#pragma once

#include "../Model/ModelTesting.h"
#include "App/Model/AppModel.h"

#include <QStringList>

namespace zephrilon::fixtures {

// The remotes the service that "runtime.json" names holds ("config/listremotes"), sorted.
QStringList remotes();

// A model whose own controller has installed the rclone service, as the app's start-up does:
// "runtime.json" names that service, whose configuration starts empty. The drives' domains,
// hosts and mounts, and the service, go at teardown.
class InstalledServiceTest : public DomainTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Stops the installed service with its supervisor (SIGSTOP to the agent's session): requests
    // reach it and wait. `thaw()`, also run at teardown, lets them go on.
    void freeze();
    void thaw();

    AppModel model_;

private:
    qint64 frozenSession_ = 0;
};

}  // namespace zephrilon::fixtures
