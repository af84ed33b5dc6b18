#pragma once

#include <QIcon>
#include <QString>

class QQmlEngine;

// The QML module Zephrilon.Updates: the update-required sheet, the About window's view and its
// legal notices, and the privacy sheet, over their view models. Its QML is compiled into the
// program.
namespace zephrilon::Updates {

// Makes the module, and the design module it draws with, importable in `engine`. Call once per
// engine, before loading anything that imports it.
void install(QQmlEngine& engine);

// The app's icon among the program's resources, and as an icon for its windows.
inline const QString iconResource = QStringLiteral(":/zephrilon/app.zephrilon.Zephrilon.svg");
QIcon applicationIcon();

}  // namespace zephrilon::Updates
