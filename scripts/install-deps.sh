#!/usr/bin/env bash
# Installs what building, running and testing Zephrilon needs on Debian 12 (run as root, or
# with sudo available), and the npm packages of the MCP tests. What is already present is left
# alone, so a second run is quick.
set -euo pipefail

packages=(
    g++ cmake ninja-build ccache pkg-config clang-format
    qt6-base-dev qt6-declarative-dev qt6-svg-dev
    # bringing a window forward on X11 with a launch's startup id
    libxcb1-dev
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
    # the dashed outline of the main window's Add tile
    qml6-module-qtquick-shapes
    # the file dialog of the Google Drive set-up, and the folder list its Qt Quick form shows
    qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
    # the views' symbols: the fallback icon theme, and Qt's engine for its scalable icons
    adwaita-icon-theme libqt6svg6
    # the Noto fonts desktops carry; Noto Sans Mono (in fonts-noto-mono on Debian 12) leads
    # fontconfig's "monospace" without being marked monospaced, a case the views must handle
    fonts-noto-core fonts-noto-mono
    qcoro-qt6-dev libsqlite3-dev libsqlitecpp-dev qtkeychain-qt6-dev
    libfuse3-dev fuse3 rclone libsodium-dev
    # the file-provider tests read the host's dynamic section (readelf) and switch user (setpriv);
    # the mount benchmark copies trees onto the mount with rsync -a
    binutils util-linux rsync
    libgtest-dev libgmock-dev libbenchmark-dev
    # the desktop search tests run on a session bus of their own (dbus-run-session)
    dbus dbus-x11 gnome-keyring time
    # QtKeychain loads libsecret when it runs; the keychain tests use secret-tool and gdbus
    libsecret-1-0 libsecret-tools libglib2.0-bin
    # the launch-agent tests check autostart entries with desktop-file-validate and start them
    # with gio; the install tests validate the launcher entries and the AppStream metadata; the
    # file-provider tests trash with gio as file managers do
    desktop-file-utils appstream
    # the windows are also tried as a user sees them: the real app on a virtual X display with a
    # window manager and a system tray, typed into and clicked, and captured
    xvfb xdotool imagemagick openbox trayer
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
# The MCP tests run the official SDK client on Node.js. Debian's nodejs and npm come only when
# the commands are missing: a Node that carries its own npm conflicts with Debian's npm package.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The SDK client and the reference server of the MCP tests and benchmark, exactly as the lock
# file pins them; installed again only when the lock file changed.
mcp_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/mcp"
lock_digest="$(sha256sum "$mcp_tests/package-lock.json" | cut -d' ' -f1)"
stamp="$mcp_tests/node_modules/.installed-lock"
if [ "$(cat "$stamp" 2>/dev/null)" != "$lock_digest" ]; then
    echo "installing the MCP test packages"
    (cd "$mcp_tests" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_digest" >"$stamp"
fi
