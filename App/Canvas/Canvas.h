#pragma once

class QQmlEngine;

namespace zephrilon::Canvas {

// Makes the module Zephrilon.Canvas (and the design module under it) available to the engine.
void install(QQmlEngine& engine);

}  // namespace zephrilon::Canvas
