#pragma once

#include <QString>
#include <QUrl>

// Hands things over to the desktop: URLs to their handlers, files to the file manager.
namespace zephrilon::Workspace {

// Opens the URL with the desktop's handler for it; false when none took it.
bool open(const QUrl& url);
// Shows the file or folder selected in the file manager (org.freedesktop.FileManager1
// ShowItems on the session bus); when no file manager answers there, opens the folder that
// holds it. Returns at once; the fallback runs once the bus has answered.
void revealFile(const QString& path);
// Opens a page of the desktop's settings. No desktop has a page for the panes the app asks
// for (extensions, login items), so this logs that there is none and returns false.
bool openSettings(const QString& pane);

}  // namespace zephrilon::Workspace
