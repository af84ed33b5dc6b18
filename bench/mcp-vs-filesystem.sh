#!/usr/bin/env bash
# read_file through the official MCP SDK client: zephrilon-mcp against the real app over a real
# rclone service, beside the reference server @modelcontextprotocol/server-filesystem reading the
# same file from the same local folder, alternating, after a warm-up; a bare rclone content GET of
# the file as the floor; a 3 MiB read; and the first call, made while the app is not running.
#
#   bench/mcp-vs-filesystem.sh [build folder] [rounds, default 200]
#
# Needs tests/mcp/node_modules (scripts/install-deps.sh). Everything lives in a temporary folder,
# also the app's HOME, removed at the end; the service, the app and the drive's host are stopped
# by their pids and the drive's mount detached.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-200}"
work="$(mktemp -d)"
home="$work/home"
source "$root/bench/rcd.sh"
source "$root/bench/app-home.sh"

cleanup() {
    stop_app_home "$home"
    stop_rcd
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$home" "$work/shared"
printf 'A small text file read by both servers.\n' >"$work/shared/small.txt"
python3 -c "import sys; sys.stdout.write('abcdefgh' * (3 * 1024 * 1024 // 8))" >"$work/shared/big.txt"
cat >"$work/rclone.conf" <<CONF
[bench]
type = alias
remote = $work/shared
CONF

start_rcd "$work/rclone.conf" "$work/rcd.log" --rc-serve --log-level NOTICE
port="$rcd_port"
password="$rcd_password"

# The app's drive over the service, shared for reading.
container="$home/.local/share/ZQ4TW8KR2M.zephrilon"
mkdir -p -m 0700 "$home/.local/share" "$container"
(
    umask 077
    printf '{"drives":[{"backend":"alias","displayName":"Bench","domainIdentifier":"app.zephrilon.bench","remote":"bench:"}],"endpoint":{"port":%s,"token":"%s","user":"bench"},"version":1}' \
        "$port" "$password" >"$container/runtime.json"
    printf '{"grants":{"app.zephrilon.bench":"read"},"isEnabled":true}' >"$container/agent-permissions.json"
)

reference="$root/tests/mcp/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js"
echo "cores: $(nproc); rounds: $rounds after 20 warm-up rounds"
HOME="$home" BENCH_RC_PASSWORD="$password" BENCH_MODULES="$root/tests/mcp" \
    node "$root/bench/mcp-read.mjs" "$build/bin/zephrilon-mcp" "$reference" "$work/shared" \
    "http://127.0.0.1:$port" bench bench: "$rounds"
