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

    AppModel model_;
};

}  // namespace zephrilon::fixtures
