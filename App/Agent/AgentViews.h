#pragma once

class QQmlEngine;

// The QML module Zephrilon.Agent: the Agent Access window, with its view-model. Its QML is
// compiled into the program.
namespace zephrilon::AgentViews {

// Makes the module importable in `engine`, with Zephrilon.Design, which it draws with. Call
// once per engine, before loading anything that imports it.
void install(QQmlEngine& engine);

}  // namespace zephrilon::AgentViews
