#pragma once

#include <QString>

namespace zephrilon::Paths {

// Every location derives from HOME alone: assistant hosts start our processes with little
// more than HOME and PATH, and they must find what the app wrote.

// The user's home directory as HOME names it; empty when HOME is unset, empty or relative, so
// that nothing is ever placed relative to the root or the working directory.
QString home();
// `relative` inside `base`, or empty when `base` is empty (no usable home): every path derived
// from home goes through here, so a missing home never turns into a path under "/".
QString join(const QString& base, const QString& relative);
// ~/.local/share
QString dataHome();
// The name of the shared container's folder in the data home.
inline constexpr const char* appGroupName = "ZQ4TW8KR2M.zephrilon";
// The container the app and the file-provider hosts share: ~/.local/share/ZQ4TW8KR2M.zephrilon.
// Created with mode 0700 on first use, like the system does for an app group.
// Empty when there is no usable home.
QString appGroupContainer();
// The app's private support folder: ~/.local/share/Zephrilon (not created here).
QString supportFolder();
// Where the drives appear in the file system: ~/CloudStorage (not created here).
QString cloudStorage();
// Where the app keeps its small settings: ~/.config/zephrilon
QString configFolder();
// The resources shipped beside the executables: <bin>/../share/zephrilon.
// ZEPHRILON_RESOURCES overrides it (used by tests running outside the build tree).
QString resourcesFolder();
// A helper program shipped among the resources, in <bin>/../share/zephrilon whatever
// ZEPHRILON_RESOURCES says: stand-in resources never replace the app's own helpers.
QString helperProgram(const QString& name);
// The folder of the running executable and its siblings.
QString executableFolder();

// `text` (a domain identifier) as one file name, percent-encoded: it holds no "/" and no "."
// that could make it ".", ".." or a hidden name. Empty for an empty text.
QString fileNameFor(const QString& text);

// Creates the folder and any missing parents with mode 0700. Returns false on failure.
bool ensurePrivateFolder(const QString& path);

}  // namespace zephrilon::Paths
