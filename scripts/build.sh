#!/usr/bin/env bash
# Configures and builds into ./build (or $ZEPHRILON_BUILD_DIR). Set ZEPHRILON_WERROR=ON to make
# warnings fatal, as CI does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEPHRILON_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DZEPHRILON_WERROR="${ZEPHRILON_WERROR:-OFF}" >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
