#include "App/Updates/Updates.h"

#include "App/Design/Design.h"

// Generated with the module; naming it keeps the module's registration in the program (see
// Design::install).
void qml_register_types_Zephrilon_Updates();

namespace zephrilon::Updates {

void install(QQmlEngine& engine) {
    [[maybe_unused]] volatile auto registerTypes = &qml_register_types_Zephrilon_Updates;
    Design::install(engine);
}

QIcon applicationIcon() {
    return QIcon(iconResource);
}

}  // namespace zephrilon::Updates
