#pragma once

class QQmlEngine;

// The QML module Zephrilon.Accounts: the sheets and fields through which drives are added, edited
// and encrypted, with their view-models. Its QML is compiled into the program.
namespace zephrilon::Accounts {

// Makes the module importable in `engine`, with Zephrilon.Design, which it draws with. Call once
// per engine, before loading anything that imports it.
void install(QQmlEngine& engine);

}  // namespace zephrilon::Accounts
