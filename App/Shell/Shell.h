#pragma once

#include <QString>
#include <QVariantMap>

class QQmlEngine;
class QQuickWindow;

// The QML module Zephrilon.Shell: the main window with its canvas frame, sheets and alert,
// onboarding, the tray's panel and the About window, over their C++ view models. Its QML is
// compiled into the program.
namespace zephrilon::Shell {

// Makes the module importable in `engine`, with the design module it draws with and the modules
// of the sheets its canvas presents (add a drive, Agent Access). Call once per engine, before
// loading anything that imports it.
void install(QQmlEngine& engine);

// A new window of the module's type `type` (its QML name) with these initial properties, owned
// by the caller and not yet shown; null, logged, when it cannot be made.
QQuickWindow* makeWindow(QQmlEngine& engine, const QString& type, const QVariantMap& properties);

}  // namespace zephrilon::Shell
