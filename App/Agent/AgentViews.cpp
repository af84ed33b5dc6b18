#include "App/Agent/AgentViews.h"

#include "App/Design/Design.h"

// Generated with the module; naming it keeps the module's registration in the program.
void qml_register_types_Zephrilon_Agent();

namespace zephrilon::AgentViews {

void install(QQmlEngine& engine) {
    [[maybe_unused]] volatile auto registerTypes = &qml_register_types_Zephrilon_Agent;
    Design::install(engine);
}

}  // namespace zephrilon::AgentViews
