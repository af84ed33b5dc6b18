#pragma once

class QQmlEngine;

// The QML module Zephrilon.Design: tokens (Theme), surfaces (Surface, PaneBackground) and the
// shared components every window is drawn with. Its QML is compiled into the program.
namespace zephrilon::Design {

// Makes the module importable in `engine` and lets it show symbols ("image://symbol/...").
// Call once per engine, before loading anything that imports the module. The application's
// palette takes the app's accent for its highlight, so the toolkit's switches, menus and
// selections wear it rather than the desktop's colour; Return and Enter press the focused
// button (ButtonKeys).
void install(QQmlEngine& engine);

}  // namespace zephrilon::Design
