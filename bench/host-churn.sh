#!/usr/bin/env bash
# The file-provider host's resident memory under churn: rounds of creating files through the
# mount (each written and closed, so each reaches the drive) and deleting them all again, over an
# rclone alias of a local folder served by one `rclone rcd`. After each round it prints the host's
# resident memory; at the end, the last round's against the first's. Memory that the host no
# longer needs once the files are gone levels off after the first round.
#
#   bench/host-churn.sh [rounds, default 5] [files a round, default 10000]
#
# Needs a build (zephrilon-fileprovider in the build's bin/; ZEPHRILON_BUILD_DIR names another
# build), rclone, fusermount3, python3 and FUSE. Everything lives in a temporary folder that is
# removed at exit, HOME included; the host and the service are stopped by their pids.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEPHRILON_BUILD_DIR:-$root/build}"
host="$build/bin/zephrilon-fileprovider"
rounds="${1:-5}"
files="${2:-10000}"
[[ -x "$host" ]] || { echo "build first: $host is missing" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/zephrilon-churn-XXXXXX")"
source "$root/bench/rcd.sh"
source "$root/bench/host-home.sh"
ours=""
mount_point="$work/home/CloudStorage/Zephrilon-Churn"
cleanup() {
    [[ -n "$ours" ]] && { kill "$ours" 2>/dev/null || true; wait "$ours" 2>/dev/null || true; }
    fusermount3 -u -z "$mount_point" 2>/dev/null || true
    stop_rcd
    rm -rf "$work"
}
trap cleanup EXIT

host_home "$work/home"
domain="app.zephrilon.churn"
mkdir -p "$work/data"

printf '[churn]\ntype = alias\nremote = %s\n' "$work/data" >"$work/rclone.conf"
start_rcd "$work/rclone.conf" "$work/rcd.log" --rc-serve --log-level ERROR
printf '{"drives":[{"backend":"alias","displayName":"Churn","domainIdentifier":"%s","remote":"churn:"}],"endpoint":{"port":%s,"token":"%s","user":"%s"},"version":1}\n' \
    "$domain" "$rcd_port" "$rcd_password" "$rcd_user" >"$container/runtime.json"
printf '{"version":1,"domains":[{"identifier":"%s","displayName":"Churn","mountPoint":"%s"}]}\n' \
    "$domain" "$mount_point" >"$registry/domains.json"
chmod 600 "$container/runtime.json" "$registry/domains.json"

"$host" --domain "$domain" &
ours=$!
wait_for_mount "$mount_point"

resident() { awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$ours/status"; }
echo "host resident memory once mounted: $(resident) MiB"
declare -a after
for round in $(seq 1 "$rounds"); do
    start=$EPOCHREALTIME
    python3 - "$mount_point" "$files" "$round" <<'PYTHON'
import os, sys
folder, count, round_ = sys.argv[1], int(sys.argv[2]), sys.argv[3]
names = [os.path.join(folder, "churn-%s-%05d.txt" % (round_, n)) for n in range(count)]
for name in names:
    with open(name, "w") as out:
        out.write("file of round %s\n" % round_)
for name in names:
    os.unlink(name)
PYTHON
    # The kernel tells the host what it forgets as it gets round to it.
    sleep 2
    after[round]="$(resident)"
    awk -v a="$start" -v b="$EPOCHREALTIME" -v r="$round" -v m="${after[round]}" -v n="$files" \
        'BEGIN { printf "round %d: %d files made and deleted in %.1f s; resident %s MiB\n", r, n, b - a, m }'
done
awk -v first="${after[1]}" -v last="${after[rounds]}" -v r="$rounds" \
    'BEGIN { printf "after round %d / after round 1: %.3f (%+.1f%%)\n", r, last / first, (last / first - 1) * 100 }'
