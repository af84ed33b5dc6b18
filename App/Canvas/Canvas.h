#pragma once

class QQmlEngine;

// The QML module Zephrilon.Canvas: the views that fill the main window's canvas and their view
// models. Its QML is compiled into the program.
namespace zephrilon::Canvas {

// Makes the module, and the design module it draws with, importable in `engine`.
void install(QQmlEngine& engine);

}  // namespace zephrilon::Canvas
