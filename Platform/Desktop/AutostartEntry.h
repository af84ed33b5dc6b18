#pragma once

#include <QString>
#include <QStringList>

// XDG autostart entries: the desktop entry files in ~/.config/autostart that a desktop session
// runs when the user logs in.
namespace zephrilon::AutostartEntry {

// ~/.config/autostart/<name>.desktop; empty when there is no usable home.
QString path(const QString& name);

// An entry named `name` that runs `arguments` (the program first) at login. Every argument is
// quoted as the Desktop Entry specification asks, so any path survives. Created with mode 0600
// before its content is written, replaced atomically. Throws AtomicFileError.
void write(const QString& path, const QString& name, const QStringList& arguments);

}  // namespace zephrilon::AutostartEntry
