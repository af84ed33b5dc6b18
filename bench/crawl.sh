#!/usr/bin/env bash
# The crawler against `rclone lsjson -R` on the same generated trees (fixed seed).
#
#   bench/crawl.sh [--no-pause-run]
#
# Makes two trees in a temporary folder: "files", 100,000 files in 2,000 folders up to 5 levels
# deep, and "folders", 20,000 small folders holding 20,000 small files. Starts its own rclone rcd
# on a free loopback port with an alias remote over each, then:
#   1. times `rclone lsjson -R` of the "files" folder (also with one checker, rclone's walk
#      without its parallel listings) and the crawl of it through the service into a fresh
#      catalog with no pause (three runs each after one warm-up listing; medians), and prints
#      the ratio of the crawl to `rclone lsjson -R`; the time of the same listings sent back to
#      back to the service by a minimal client (the floor for a walk of one listing at a time)
#      and the ratio of the crawl to it; then the catalog's part of the crawl (the same folders
#      reconciled again into a new catalog);
#   2. times the same crawl with the shipped 120 ms pause (one run; skipped with --no-pause-run);
#   3. times the crawl of "folders", the share of it spent saving state files and its catalog
#      part;
#   4. times what a state save costs when the state already holds 2,000 and 200,000 folders.
# CRAWL_BENCH_SEED changes the seed; CRAWL_BENCH_CPUS (a taskset list such as "2-3") pins every
# process to those cores.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEPHRILON_BUILD_DIR:-$root/build}"
program="$build/bin/crawl-bench"
seed="${CRAWL_BENCH_SEED:-20261213}"
[[ -x "$program" ]] || { echo "build first: $program is missing" >&2; exit 1; }
pin=()
if [[ -n "${CRAWL_BENCH_CPUS:-}" ]]; then pin=(taskset -c "$CRAWL_BENCH_CPUS"); fi

work="$(mktemp -d)"
source "$root/bench/rcd.sh"
cleanup() {
    stop_rcd
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/files" "$work/folders"
"$program" tree "$work/files" "$seed" 2000 100000 5 65536
"$program" tree "$work/folders" "$seed" 20000 20000 5 1024

printf '[files]\ntype = alias\nremote = %s\n\n[folders]\ntype = alias\nremote = %s\n' \
    "$work/files" "$work/folders" >"$work/rclone.conf"
rcd_wrapper=("${pin[@]}")
start_rcd "$work/rclone.conf" "$work/rcd.log" --log-level ERROR
port="$rcd_port"
# crawl-bench takes the credentials from its environment.
export RCLONE_RC_USER="$rcd_user" RCLONE_RC_PASS="$rcd_password"

milliseconds() { date +%s%3N; }
median() { sort -n | sed -n 2p; }
crawl() { # remote, pause in ms, extra arguments: one crawl in a fresh HOME (so a fresh catalog)
    HOME="$(mktemp -d "$work/home-XXXXXX")" "${pin[@]}" "$program" crawl "$port" "$@"
}
seconds_of() { awk '/^crawl:/ { print $2 }'; }

echo "cores: $(nproc); seed $seed"
rclone lsjson -R --config /dev/null "$work/files" >"$work/listing.json" # warm-up
echo "tree: $(grep -c '"IsDir":true' "$work/listing.json") folders," \
    "$(grep -c '"IsDir":false' "$work/listing.json") files"
lsjson_seconds() { # extra lsjson arguments
    local start
    start=$(milliseconds)
    "${pin[@]}" rclone lsjson -R --config /dev/null "$@" "$work/files" >/dev/null
    awk -v ms=$(($(milliseconds) - start)) 'BEGIN { printf "%.3f", ms / 1000 }'
}
# What any walk that lists one folder at a time through the service pays at least: the same
# listings sent back to back from a minimal keep-alive client, with nothing done with them.
bare_seconds() {
    "${pin[@]}" python3 - "$port" "$work/files" <<'PYTHON'
import base64, http.client, json, os, sys, time
port, folder = int(sys.argv[1]), sys.argv[2]
paths = [os.path.relpath(path, folder) for path, _, _ in os.walk(folder)]
paths = ["" if path == "." else path for path in paths]
credentials = (os.environ["RCLONE_RC_USER"] + ":" + os.environ["RCLONE_RC_PASS"]).encode()
headers = {"Authorization": "Basic " + base64.b64encode(credentials).decode(),
           "Content-Type": "application/json"}
connection = http.client.HTTPConnection("127.0.0.1", port)
start = time.monotonic()
for path in paths:
    body = {"fs": "files:", "remote": path, "opt": {"noMimeType": True}}
    connection.request("POST", "/operations/list", json.dumps(body), headers)
    connection.getresponse().read()
print(f"{time.monotonic() - start:.3f}")
PYTHON
}
lsjson=()
single=()
bare=()
crawls=()
catalogs=()
for _ in 1 2 3; do
    lsjson+=("$(lsjson_seconds)")
    single+=("$(lsjson_seconds --checkers 1)")
    bare+=("$(bare_seconds)")
    crawl files: 0 --catalog >"$work/crawl.txt"
    crawls+=("$(seconds_of <"$work/crawl.txt")")
    catalogs+=("$(awk '/reconciled again/ { print $(NF - 1) }' "$work/crawl.txt")")
done
lsjson_median="$(printf '%s\n' "${lsjson[@]}" | median)"
crawl_median="$(printf '%s\n' "${crawls[@]}" | median)"
echo "rclone lsjson -R: ${lsjson[*]} s (median $lsjson_median s)"
single_median="$(printf '%s\n' "${single[@]}" | median)"
echo "rclone lsjson -R --checkers 1: ${single[*]} s (median $single_median s)"
echo "crawl, no pause: ${crawls[*]} s (median $crawl_median s)"
awk -v c="$crawl_median" -v l="$lsjson_median" 'BEGIN { printf "ratio: %.2fx\n", c / l }'
bare_median="$(printf '%s\n' "${bare[@]}" | median)"
echo "the same listings alone, back to back: ${bare[*]} s (median $bare_median s)"
awk -v c="$crawl_median" -v b="$bare_median" \
    'BEGIN { printf "ratio crawl / listings alone: %.2fx\n", c / b }'
echo "the catalog's part (the same folders reconciled again into a new catalog):" \
    "${catalogs[*]} s (median $(printf '%s\n' "${catalogs[@]}" | median) s)"

if [[ "${1:-}" != "--no-pause-run" ]]; then
    echo "crawl, 120 ms pause: $(crawl files: 120 | seconds_of) s"
fi

echo "20,000 folders:"
crawl folders: 0 --saves --catalog
# What a save costs as the state grows: the crawl of "files" resuming from states that already
# hold 2,000 and 200,000 visited folders.
for visited in 2000 200000; do
    echo "crawl of \"files\" from a state of $visited visited folders:"
    crawl files: 0 --saves --visited "$visited"
done
