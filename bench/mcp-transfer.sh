#!/usr/bin/env bash
# transfer_file moving one small file between two alias drives through the official MCP SDK
# client (zephrilon-mcp, the real app over a real rclone service this starts), idle and with ten
# more assistants moving files at once, beside `rclone moveto` of the same file between the same
# folders with the same configuration.
#
#   bench/mcp-transfer.sh [build folder] [bytes, default 1024] [rounds, default 30]
#
# Needs tests/mcp/node_modules (scripts/install-deps.sh). Everything lives in a temporary folder,
# also the app's HOME, removed at the end; the service, the app and the drives' hosts are stopped
# by their pids and the drives' mounts detached.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bytes="${2:-1024}"
rounds="${3:-30}"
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

mkdir -p "$home" "$work/a/files" "$work/b" "$work/a/load" "$work/cli/from" "$work/cli/to"
# The measured files, one a round and the warm-up's, and each loading assistant's own.
for index in $(seq 0 $((rounds + 5))); do
    head -c "$bytes" /dev/urandom >"$work/a/files/file-$index.bin"
done
for assistant in $(seq 0 9); do
    mkdir -p "$work/a/load/$assistant"
    for index in $(seq 0 199); do
        head -c "$bytes" /dev/urandom >"$work/a/load/$assistant/load-$index.bin"
    done
done
cat >"$work/rclone.conf" <<CONF
[a]
type = alias
remote = $work/a

[b]
type = alias
remote = $work/b
CONF

start_rcd "$work/rclone.conf" "$work/rcd.log" --rc-serve --log-level NOTICE

container="$home/.local/share/ZQ4TW8KR2M.zephrilon"
mkdir -p -m 0700 "$home/.local/share" "$container"
(
    umask 077
    printf '{"drives":[{"backend":"alias","displayName":"A","domainIdentifier":"app.zephrilon.a","remote":"a:"},{"backend":"alias","displayName":"B","domainIdentifier":"app.zephrilon.b","remote":"b:"}],"endpoint":{"port":%s,"token":"%s","user":"bench"},"version":1}' \
        "$rcd_port" "$rcd_password" >"$container/runtime.json"
    printf '{"grants":{"app.zephrilon.a":"readWrite","app.zephrilon.b":"readWrite"},"isEnabled":true}' \
        >"$container/agent-permissions.json"
)

echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg); $bytes bytes; $rounds rounds"
HOME="$home" BENCH_MODULES="$root/tests/mcp" RCLONE_CONFIG="$work/rclone.conf" \
    node "$root/bench/mcp-transfer.mjs" "$build/bin/zephrilon-mcp" "$work" "$bytes" "$rounds"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
