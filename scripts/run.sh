#!/usr/bin/env bash
# Installs what is missing, builds, and starts the app.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
exec "${ZEPHRILON_BUILD_DIR:-$root/build}/bin/zephrilon" "$@"
