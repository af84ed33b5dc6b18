#!/usr/bin/env bash
# Peak memory of a large upload through the rc client. The upload streams from the file, so the
# process must stay far below the file's size (goal: well under 100 MB for 1 GB).
#
#   bench/upload-memory.sh [size in MiB, default 1024]
#
# Starts its own rclone rcd on a free loopback port with an alias remote over a temporary
# folder, uploads a file of random bytes under /usr/bin/time -v, checks that the stored copy is
# identical, and prints the peak resident memory beside that of a one-byte upload.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEPHRILON_BUILD_DIR:-$root/build}"
program="$build/bin/upload-memory"
size_mib="${1:-1024}"
[[ -x "$program" ]] || { echo "build first: $program is missing" >&2; exit 1; }

work="$(mktemp -d)"
source "$root/bench/rcd.sh"
cleanup() {
    stop_rcd
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/drive"
printf '[drive]\ntype = alias\nremote = %s\n' "$work/drive" >"$work/rclone.conf"
start_rcd "$work/rclone.conf" "$work/rcd.log" --rc-serve --log-level ERROR
port="$rcd_port"
# The uploader takes the credentials from its environment.
export RCLONE_RC_USER="$rcd_user" RCLONE_RC_PASS="$rcd_password"

peak_kib() { # peak resident set of one upload, in KiB
    /usr/bin/time -v "$program" "$port" drive: "$1" "" "$2" 2>"$work/time.txt" ||
        { cat "$work/time.txt" >&2; exit 1; }
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

printf 'x' >"$work/small.bin"
baseline="$(peak_kib "$work/small.bin" small.bin)"
head -c "${size_mib}M" /dev/urandom >"$work/big.bin"
SECONDS=0
peak="$(peak_kib "$work/big.bin" big.bin)"
elapsed=$SECONDS
cmp "$work/big.bin" "$work/drive/big.bin"

echo "upload of ${size_mib} MiB: identical on the drive, ${elapsed} s"
echo "peak resident memory: $((peak / 1024)) MiB (a 1-byte upload: $((baseline / 1024)) MiB)"
