#include "support/TestApplication.h"

namespace zephrilon::fixtures {

namespace {

ApplicationFactory& factory() {
    static ApplicationFactory chosen = nullptr;
    return chosen;
}

}  // namespace

bool setApplicationFactory(ApplicationFactory chosen) {
    factory() = chosen;
    return true;
}

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    if (factory()) {
        return factory()(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace zephrilon::fixtures
