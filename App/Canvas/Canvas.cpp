#include "App/Canvas/Canvas.h"

#include "App/Design/Design.h"

// Generated with the module; naming it keeps the module's registration in the program (see
// Design::install).
void qml_register_types_Zephrilon_Canvas();

namespace zephrilon::Canvas {

void install(QQmlEngine& engine) {
    [[maybe_unused]] volatile auto registerTypes = &qml_register_types_Zephrilon_Canvas;
    Design::install(engine);
}

}  // namespace zephrilon::Canvas
