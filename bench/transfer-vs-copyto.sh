#!/usr/bin/env bash
# transferBetweenDrives of one file between two local-folder drives, beside `rclone copyto` of
# the same file between the same two remotes, on one machine and in one sitting. Each side runs
# three times (alternating) into a fresh destination; the medians are printed with their ratio.
#
#   bench/transfer-vs-copyto.sh [build folder] [size in MiB, default 1024]
#
# Everything lives in a temporary folder (also $HOME for the app's side), removed at the end;
# the rclone service it starts is stopped by its pid.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
size_mib="${2:-1024}"
work="$(mktemp -d)"
source "$root/bench/rcd.sh"
cleanup() {
    stop_rcd
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/source" "$work/destination"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/source/big.bin"
cat "$work/source/big.bin" >/dev/null # both sides start from a warm page cache
cat >"$work/rclone.conf" <<CONF
[source]
type = alias
remote = $work/source

[destination]
type = alias
remote = $work/destination
CONF

start_rcd "$work/rclone.conf" "$work/rcd.log" --log-level NOTICE

now() { date +%s.%N; }
app=()
cli=()
for run in 1 2 3; do
    rm -rf "$work/destination"/*
    seconds="$(HOME="$work/home" "$build/bin/transfer-bench" "$rcd_port" "$rcd_user" "$rcd_password" source: destination: big.bin)"
    app+=("$seconds")
    rm -rf "$work/destination"/*
    start="$(now)"
    rclone --config "$work/rclone.conf" copyto source:big.bin destination:big.bin
    cli+=("$(echo "$(now) - $start" | bc -l)")
    echo "run $run: transferBetweenDrives ${app[-1]} s, rclone copyto ${cli[-1]} s"
done

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
a="$(median "${app[@]}")"
c="$(median "${cli[@]}")"
printf 'median: transferBetweenDrives %.3f s, rclone copyto %.3f s, ratio %.2f (cores: %s)\n' \
    "$a" "$c" "$(echo "$a / $c" | bc -l)" "$(nproc)"
