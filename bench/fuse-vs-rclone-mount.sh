#!/usr/bin/env bash
# Our file-provider host beside `rclone mount --vfs-cache-mode full`, both over one remote: an
# rclone alias over a folder served by one `rclone rcd`. The runs alternate (ours first in odd
# rounds, rclone's in even ones), each side on a fresh mount with empty caches, and the script
# prints the median of each measure and the ratio ours / rclone mount.
#
#   bench/fuse-vs-rclone-mount.sh [rounds, default 5] [reads|random|wide|writes|tree|small|times|changes|walk|all, default all]
#
# `random` is the first two measures of `reads` alone (ttfb and random, 1 GiB of data); `wide` the
# listings of one large folder alone; `tree` is the tree copy of `writes` alone, `small` the tree
# copy and the flat folder's batches, `times` the file times' measures alone.
#
# Needs a build (zephrilon-fileprovider and random-reads in the build's bin/), rclone,
# fusermount3 and FUSE. Everything lives in a temporary folder that is removed at exit,
# HOME included: the host finds its configuration and catalog from HOME alone.
#
# Measures, each on a fresh mount:
#   ttfb      head -c 1 of an uncached 1 GiB file
#   random    1,000 reads of 4 KiB at fixed random offsets of that file (random-reads)
#   ls1, ls2  ls -lR of a tree of 100 folders of 100 files: first run after mounting, again
#   cat1      cat of another uncached 1 GiB file to /dev/null
#   cat2      the same cat again, now cached
#   memory    the mounting process's peak resident memory during cat1 (MiB)
#   wide1     ls of one folder of WIDE_FILES files (default 20,000), first run after mounting:
#             the folder's first listing
#   wide2     ls -l of it right after: the attributes of what was listed
#
# Writes, against `rclone mount --vfs-cache-mode writes --vfs-write-back 0s`; each time runs
# until the remote folder holds every byte (rclone mount uploads after the close returns):
#   tree      cp -r of 2,000 files of 1 to 16 KiB in 20 folders into the mount, until
#             `rclone check` finds source and remote alike; "tree" runs this measure alone
#             (a few MB of data instead of the writes' 3 GB)
#   flat1, flat5  1,500 files of 1 to 16 KiB copied into one folder 300 at a time: the first
#             300, and the last 300 (files 1,201 to 1,500), each until `rclone check --one-way`
#             finds them on the remote; the cost of a file should not grow with the folder
#   cp100, cp1000, cp5000  cp -r of a folder of that many files of 4 KiB into the mount
#             (other counts: WRITE_COUNTS="100 1000")
#   cpbig     cp of a 1 GB file into the mount
#   wmemory   the mounting process's peak resident memory during cpbig (MiB)
#   saves     100 editor-style saves of a 1 MiB file (temporary file, fsync, rename over)
#             until the remote holds the last; "failed" when it does not within SAVES_LIMIT
#             seconds (default 300), and the run goes on
#
# File times, against `rclone mount --vfs-cache-mode full` (its own write-back delay: with
# `--vfs-write-back 0s` it fails the uploads of rsync's files, whose times change as they go):
#   touch     touch -d of TOUCH_FILES closed files (default 500, one touch command), files the
#             remote held before the mount, until the remote holds every new time
#   rsync     rsync -a of the tree copy's 2,000 files of 1 to 16 KiB in 20 folders onto the
#             mount, until the remote holds every file with its time (`rsync -a --dry-run`
#             from the source to the remote folder lists no file)
#   again     the files a second rsync -a of the same tree onto the mount copies (a count,
#             which should be 0)
#
# Changes made on the remote behind both mounts, over 25 listed folders of 400 files, against
# `rclone mount --vfs-cache-mode full` with its own rc server; ours is told by a working-set
# signal (host-requests), rclone mount by `vfs/refresh` of the 26 folders (the root included):
#   added     from the signal (refresh) until stat sees a file added in one of the folders
#   changed   from the signal (refresh) until cat gives the new bytes of a cached file changed
#             on the remote (same size)
# And ours alone:
#   evict     1,000 evictions of downloaded files, one after another, as the app frees space
#   search    a search through the host over a drive of 1,000,000 catalogued rows, and the
#   query     catalog's query alone (medians of 21, milliseconds)
#
# Walks of a large drive (`walk`, not part of `all`: about ten minutes a round), a tree of
# WALK_FOLDERS folders (default 4,000: 40 of 100) of WALK_FILES files each (default 50), each
# side on a fresh mount with its defaults (ours: folder-cache time 60 s; rclone mount: directory
# cache 5 min, attribute time-out 1 s):
#   walk1     ls -lR of the tree, first run after mounting
#   walk2     ls -lR again once the folder-cache time has passed (WALK_WAIT seconds after the
#             last walk ended, default 65): ours lists every folder again
#   walk3     the same a third time
#   rss0, rss1, rss3  the mounting process's resident memory once mounted, after walk1 and
#             after walk3 (MiB)
#   peak      its peak resident memory over the three walks (MiB)
#   catalog   ours: the catalog's bytes (database and log) per 100,000 rows after the walks
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEPHRILON_BUILD_DIR:-$root/build}"
host="$build/bin/zephrilon-fileprovider"
reader="$build/bin/random-reads"
rounds="${1:-5}"
parts="${2:-all}"
# How many files of 4 KiB the copies into the mount take, one folder each.
write_counts="${WRITE_COUNTS:-100 1000 5000}"
# How long the editor saves may take, in seconds, before that measure counts as failed.
saves_limit="${SAVES_LIMIT:-300}"
case "$parts" in reads | random | wide | writes | tree | small | times | changes | walk | all) ;; *) echo "reads, random, wide, writes, tree, small, times, changes, walk or all, not $parts" >&2; exit 64 ;; esac
wants() { [[ ( "$parts" == all && "$1" != walk ) || "$parts" == "$1" ]]; }
walk_folders="${WALK_FOLDERS:-4000}"
touch_files="${TOUCH_FILES:-500}"
walk_files="${WALK_FILES:-50}"
walk_wait="${WALK_WAIT:-65}"
wide_files="${WIDE_FILES:-20000}"
requests="$build/bin/host-requests"
for program in "$host" "$reader" "$requests"; do
    [[ -x "$program" ]] || { echo "build first: $program is missing" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zephrilon-bench-XXXXXX")"
source "$root/bench/rcd.sh"
source "$root/bench/host-home.sh"
ours=""
theirs=""
searcher=""
ours_mount="$work/home/CloudStorage/Zephrilon-Bench"
theirs_mount="$work/rclone-mount"
cleanup() {
    [[ -n "$ours" ]] && { kill "$ours" 2>/dev/null || true; wait "$ours" 2>/dev/null || true; }
    [[ -n "$searcher" ]] && { kill "$searcher" 2>/dev/null || true; wait "$searcher" 2>/dev/null || true; }
    fusermount3 -u -z "$search_mount" 2>/dev/null || true
    [[ -n "$theirs" ]] && { fusermount3 -u -z "$theirs_mount" 2>/dev/null || true; wait "$theirs" 2>/dev/null || true; }
    fusermount3 -u -z "$ours_mount" 2>/dev/null || true
    stop_rcd
    rm -rf "$work"
}
trap cleanup EXIT

host_home "$work/home"
domain="app.zephrilon.bench"
domain_folder="$registry/app%2Ezephrilon%2Ebench"
mkdir -p "$theirs_mount" "$work/data"

echo "making the data: 100 folders of 100 files, two files of 1 GiB, the files to copy in"
if [[ "$parts" == random ]]; then
    head -c 1G /dev/urandom >"$work/data/sampled.bin"
    cat "$work/data/sampled.bin" >/dev/null
fi
if wants reads; then
    mkdir "$work/data/tree"
    for folder in $(seq -w 0 99); do
        mkdir "$work/data/tree/folder-$folder"
        for file in $(seq -w 0 99); do
            printf 'file %s of folder %s\n' "$file" "$folder" >"$work/data/tree/folder-$folder/file-$file.txt"
        done
    done
    head -c 1G /dev/urandom >"$work/data/streamed.bin"
    head -c 1G /dev/urandom >"$work/data/sampled.bin"
    # Both mounts read the source through the page cache; warm it once for both.
    cat "$work/data/streamed.bin" "$work/data/sampled.bin" >/dev/null
    ls -lR "$work/data/tree" >/dev/null
fi
# What the writes copy in, from outside the remote.
if wants writes || wants tree || wants small || wants times; then
    mkdir -p "$work/source" "$work/data/in"
    [[ "$parts" == tree || "$parts" == small || "$parts" == times ]] && write_counts=""
    for count in $write_counts; do
        mkdir "$work/source/files-$count"
        for file in $(seq -w 1 "$count"); do
            head -c 4096 /dev/urandom >"$work/source/files-$count/file-$file.bin"
        done
    done
    # Small files of 1 to 16 KiB: a tree of 20 folders of 100, and 5 batches of 300 for one
    # folder.
    python3 - "$work/source" <<'PYTHON'
import os, random, sys
root = sys.argv[1]
random.seed(24)
def fill(folder, count, prefix):
    os.makedirs(folder)
    for number in range(1, count + 1):
        with open(os.path.join(folder, "%s-%04d.bin" % (prefix, number)), "wb") as out:
            out.write(os.urandom(random.randint(1024, 16384)))
for folder in range(1, 21):
    fill(os.path.join(root, "tree", "folder-%02d" % folder), 100, "file")
for batch in range(1, 6):
    fill(os.path.join(root, "flat", "batch-%d" % batch), 300, "batch-%d" % batch)
PYTHON
fi
if wants writes; then
    head -c 1000000000 /dev/urandom >"$work/source/big.bin"
    head -c 1048576 /dev/urandom >"$work/source/save.bin"
    cat "$work/source/big.bin" >/dev/null
fi
if wants times; then
    mkdir "$work/data/touched"
    for file in $(seq -w 1 "$touch_files"); do
        printf 'file %s\n' "$file" >"$work/data/touched/file-$file.txt"
    done
fi
if wants changes; then
    # With the reads' and writes' folders there would be more than the 25 folders a working-set
    # signal refreshes (the most recently changed first); run this part alone to measure it.
    for folder in $(seq -w 1 25); do
        mkdir "$work/data/changes-$folder"
        for file in $(seq -w 1 400); do
            printf 'file %s of folder %s\n' "$file" "$folder" >"$work/data/changes-$folder/file-$file.txt"
        done
    done
fi
if wants wide || wants reads; then
    python3 - "$work/data/wide" "$wide_files" <<'PYTHON'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
for number in range(files):
    with open(os.path.join(root, "entry-%05d.txt" % number), "w") as out:
        out.write("entry %d\n" % number)
PYTHON
    ls -l "$work/data/wide" >/dev/null
fi
if wants walk; then
    echo "making the walk's tree: $walk_folders folders of $walk_files files"
    python3 - "$work/data/walk" "$walk_folders" "$walk_files" <<'PYTHON'
import os, sys
root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for number in range(folders):
    folder = os.path.join(root, "dir-%02d" % (number // 100), "sub-%03d" % (number % 100))
    os.makedirs(folder)
    for file in range(files):
        with open(os.path.join(folder, "file-%03d.txt" % file), "w") as out:
            out.write("file %d of folder %d\n" % (file, number))
PYTHON
    ls -lR "$work/data/walk" >/dev/null
fi

printf '[bench]\ntype = alias\nremote = %s\n' "$work/data" >"$work/rclone.conf"
start_rcd "$work/rclone.conf" "$work/rcd.log" --rc-serve --log-level ERROR
# A second drive over the same remote holds the large catalog the search runs over.
search_domain="app.zephrilon.search"
search_mount="$HOME/CloudStorage/Zephrilon-Search"
printf '{"drives":[{"backend":"alias","displayName":"Bench","domainIdentifier":"%s","remote":"bench:"},{"backend":"alias","displayName":"Search","domainIdentifier":"%s","remote":"bench:"}],"endpoint":{"port":%s,"token":"%s","user":"%s"},"version":1}\n' \
    "$domain" "$search_domain" "$rcd_port" "$rcd_password" "$rcd_user" >"$container/runtime.json"
printf '{"version":1,"domains":[{"identifier":"%s","displayName":"Bench","mountPoint":"%s"},{"identifier":"%s","displayName":"Search","mountPoint":"%s"}]}\n' \
    "$domain" "$ours_mount" "$search_domain" "$search_mount" >"$registry/domains.json"
chmod 600 "$container/runtime.json" "$registry/domains.json"

# Fresh mounts with nothing cached: our content cache and catalog, rclone's VFS cache.
mount_ours() {
    rm -rf "$domain_folder/cache" "$container"/catalog.sqlite*
    "$host" --domain "$domain" &
    ours=$!
    wait_for_mount "$ours_mount"
    pid=$ours
}
unmount_ours() { kill "$ours"; wait "$ours" || true; ours=""; wait_for_unmount "$ours_mount"; }
mount_theirs() { # [vfs cache mode and options, default full]
    rm -rf "$work/rclone-cache"
    local modes=("$@")
    (( ${#modes[@]} )) || modes=(--vfs-cache-mode full)
    RCLONE_RC_USER= RCLONE_RC_PASS= rclone mount bench: "$theirs_mount" --config "$work/rclone.conf" \
        "${modes[@]}" --cache-dir "$work/rclone-cache" --log-level ERROR &
    theirs=$!
    wait_for_mount "$theirs_mount"
    pid=$theirs
}
unmount_theirs() { fusermount3 -u "$theirs_mount"; wait "$theirs" || true; theirs=""; wait_for_unmount "$theirs_mount"; }

seconds() { # runs the command, prints its wall-clock seconds
    local start=$EPOCHREALTIME
    "$@" >/dev/null || return 1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}
ls_tree() { ls -lR "$1/tree"; }
ls_wide() { ls "$1/wide"; }
ls_wide_attributes() { ls -l "$1/wide"; }
cat_file() { cat "$1" >/dev/null; }
first_byte() { head -c 1 "$1" >/dev/null; }
peak_memory() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }

results="$work/results"
record() { # measure side command...: runs the command and notes what it prints
    local measure=$1 side=$2 value
    shift 2
    value="$("$@")" || { echo "$measure failed on $side" >&2; exit 1; }
    echo "$measure $side $value" >>"$results"
}
# The same, but a failure is noted ("failed" in the summary when no round of that side
# succeeded) and the run goes on.
record_or_fail() { # measure side command...
    local measure=$1 side=$2 value
    shift 2
    if value="$("$@")"; then
        echo "$measure $side $value" >>"$results"
    else
        echo "$measure failed on $side; going on" >&2
        echo "$measure $side" >>"$work/failures"
    fi
}
measure_side() { # side mount-point
    local side=$1 point=$2
    if wants wide || wants reads; then
        record wide1 "$side" seconds ls_wide "$point"
        record wide2 "$side" seconds ls_wide_attributes "$point"
    fi
    [[ "$parts" == wide ]] && return 0
    record ttfb "$side" seconds first_byte "$point/sampled.bin"
    record random "$side" "$reader" "$point/sampled.bin" 1000 4096
    wants reads || return 0
    record ls1 "$side" seconds ls_tree "$point"
    record ls2 "$side" seconds ls_tree "$point"
    echo 5 >"/proc/$pid/clear_refs"  # peak memory from here on
    record cat1 "$side" seconds cat_file "$point/streamed.bin"
    record memory "$side" peak_memory
    record cat2 "$side" seconds cat_file "$point/streamed.bin"
}
run_ours() { mount_ours; measure_side ours "$ours_mount"; unmount_ours; }
run_theirs() { mount_theirs; measure_side rclone "$theirs_mount"; unmount_theirs; }

# Waits until the remote folder holds what the source holds: first the byte count, then the
# bytes themselves.
landed() { # source remote
    local want
    want="$(du -sb --apparent-size "$1" | cut -f1)"
    until [[ -e "$2" && "$(du -sb --apparent-size "$2" | cut -f1)" == "$want" ]]; do sleep 0.02; done
    until diff -rq "$1" "$2" >/dev/null 2>&1; do sleep 0.02; done
}
copy_in() { # source mount-point name
    cp -r "$1" "$2/in/$3"
    landed "$1" "$work/data/in/$3"
}
# Waits until `rclone check` finds the files of the source in the remote folder (all of the
# remote's files in the source too, unless one-way).
checked() { # source remote [--one-way]
    until rclone check --config /dev/null "${@:3}" "$1" "$2" >/dev/null 2>&1; do sleep 0.05; done
}
copy_tree() { # mount-point
    cp -r "$work/source/tree" "$1/in/tree"
    checked "$work/source/tree" "$work/data/in/tree"
}
copy_batch() { # mount-point batch
    mkdir -p "$1/in/flat"
    cp "$work/source/flat/batch-$2"/* "$1/in/flat/"
    checked "$work/source/flat/batch-$2" "$work/data/in/flat" --one-way
}
editor_saves() { # mount-point
    python3 - "$1/in/saved.bin" "$work/source/save.bin" <<'PYTHON'
import os, sys
target, source = sys.argv[1], sys.argv[2]
data = open(source, "rb").read()
for save in range(100):
    temporary = target + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data[save:] + data[:save])
        out.flush()
        os.fsync(out.fileno())
    os.rename(temporary, target)
PYTHON
    python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); open(sys.argv[2], "wb").write(d[99:] + d[:99])' \
        "$work/source/save.bin" "$work/expected-save.bin"
    # A save whose upload failed may never land (rclone mount does not retry it): give up after
    # the time limit rather than wait for ever.
    local deadline=$((SECONDS + saves_limit))
    until cmp -s "$work/expected-save.bin" "$work/data/in/saved.bin" && [[ ! -e "$work/data/in/saved.bin.tmp" ]]; do
        (( SECONDS < deadline )) || { echo "the last save did not land within ${saves_limit} s" >&2; return 1; }
        sleep 0.02
    done
}
measure_writes() { # side mount-point
    local side=$1 point=$2 count batch
    record tree "$side" seconds copy_tree "$point"
    [[ "$parts" == tree ]] && return
    for batch in 1 2 3 4 5; do
        if (( batch == 1 || batch == 5 )); then
            record "flat$batch" "$side" seconds copy_batch "$point" "$batch"
        else
            copy_batch "$point" "$batch"
        fi
    done
    [[ "$parts" == small ]] && return
    for count in $write_counts; do
        record "cp$count" "$side" seconds copy_in "$work/source/files-$count" "$point" "files-$count"
    done
    echo 5 >"/proc/$pid/clear_refs"
    record cpbig "$side" seconds copy_in "$work/source/big.bin" "$point" big.bin
    record wmemory "$side" peak_memory
    record_or_fail saves "$side" seconds editor_saves "$point"
}
fresh_in() { rm -rf "$work/data/in"; mkdir "$work/data/in"; }
# touch -d of every file of the touched folder, to a time of the round and side, until the
# remote holds it.
touch_files() { # mount-point side
    local stamp=$((1000000000 + round * 86400))
    [[ "$2" == ours ]] || stamp=$((stamp + 3600))
    touch -d "@$stamp" "$1"/touched/*
    until [[ -z "$(stat -c %Y "$work/data/touched"/* | grep -vx "$stamp")" ]]; do sleep 0.02; done
}
# Files whose size or time (to the second) differ between the source tree and the folder.
differing() { rsync -a --dry-run --out-format='%n' "$work/source/tree/" "$1/" | grep -v '/$' || true; }
rsync_tree() { # mount-point
    rsync -a "$work/source/tree/" "$1/in/rsynced/"
    until [[ -d "$work/data/in/rsynced" && -z "$(differing "$work/data/in/rsynced")" ]]; do
        sleep 0.05
    done
}
rsync_again() { # mount-point: how many files the second rsync copies
    rsync -a --stats "$work/source/tree/" "$1/in/rsynced/" |
        awk -F': ' '/^Number of regular files transferred/ { gsub(/,/, "", $2); print $2 }'
}
measure_times() { # side mount-point
    local side=$1 point=$2
    record touch "$side" seconds touch_files "$point" "$side"
    record rsync "$side" seconds rsync_tree "$point"
    record again "$side" rsync_again "$point"
}
times_ours() { fresh_in; mount_ours; measure_times ours "$ours_mount"; unmount_ours; }
times_theirs() {
    fresh_in
    mount_theirs --vfs-cache-mode full
    measure_times rclone "$theirs_mount"
    unmount_theirs
}
write_ours() { fresh_in; mount_ours; measure_writes ours "$ours_mount"; unmount_ours; }
# The 25 folders and the root listed, and one file read, on a fresh mount.
prepare_changes() { # mount-point
    local folder
    ls "$1" >/dev/null
    for folder in $(seq -w 1 25); do ls -l "$1/changes-$folder" >/dev/null; done
    cat "$1/changes-01/file-001.txt" >/dev/null
}
# Changes the file on the remote: new bytes of the same size, a new time.
rewrite() { # path
    printf '%s' "$(tr 'a-zA-Z' 'A-Za-z' <"$1")" >"$1.new" && echo >>"$1.new"
    touch -d "@$(( $(date +%s) + round * 10 ))" "$1.new"
    mv "$1.new" "$1"
}
# Each gives up after 30 s.
until_seen() {
    local tries
    for tries in $(seq 3000); do stat "$1" >/dev/null 2>&1 && return 0; sleep 0.01; done
    return 1
}
until_bytes() {
    local tries
    for tries in $(seq 3000); do cmp -s "$1" "$2" && return 0; sleep 0.01; done
    return 1
}
tell_ours() { "$requests" signal "$domain" >/dev/null; }
tell_rclone() {
    local dirs=() folder index=1
    for folder in $(seq -w 1 25); do
        dirs+=("dir$([[ $index -gt 1 ]] && echo $index)=changes-$folder")
        index=$((index + 1))
    done
    rclone rc --url "http://127.0.0.1:$theirs_rc/" vfs/refresh "${dirs[@]}" "dir26=" >/dev/null
}
added() { tell_$1; until_seen "$2"; }
changed() { tell_$1; until_bytes "$2" "$3"; }
measure_changes() { # side mount-point
    local side=$1 point=$2
    local name="new-$side-$round.txt"
    prepare_changes "$point"
    echo "added by $side" >"$work/data/changes-13/$name"
    record added "$side" seconds added "$side" "$point/changes-13/$name"
    rewrite "$work/data/changes-01/file-001.txt"
    record changed "$side" seconds changed "$side" "$point/changes-01/file-001.txt" \
        "$work/data/changes-01/file-001.txt"
}
change_ours() {
    mount_ours
    measure_changes ours "$ours_mount"
    cat "$ours_mount"/changes-0[2-4]/* >/dev/null  # 1,200 downloaded files
    record evict ours "$requests" evict "$domain" 1000
    unmount_ours
}
change_theirs() {
    theirs_rc="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    mount_theirs --vfs-cache-mode full --rc --rc-addr "127.0.0.1:$theirs_rc" --rc-no-auth
    measure_changes rclone "$theirs_mount"
    unmount_theirs
}
# Three walks of the large tree: on a fresh mount, and twice more each once the folder-cache
# time has passed.
walk_tree() { ls -lR "$1/walk"; }
resident_memory() { awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status"; }
catalog_density() { # bytes of the catalog per 100,000 rows
    python3 - "$container/catalog.sqlite" <<'PYTHON'
import os, sqlite3, sys
path = sys.argv[1]
rows = sqlite3.connect("file:%s?mode=ro" % path, uri=True).execute("SELECT count(*) FROM item").fetchone()[0]
size = sum(os.path.getsize(path + suffix) for suffix in ("", "-wal") if os.path.exists(path + suffix))
print("%.0f" % (size * 100000 / rows))
PYTHON
}
measure_walks() { # side mount-point
    local side=$1 point=$2
    record rss0 "$side" resident_memory
    record walk1 "$side" seconds walk_tree "$point"
    record rss1 "$side" resident_memory
    sleep "$walk_wait"
    record walk2 "$side" seconds walk_tree "$point"
    sleep "$walk_wait"
    record walk3 "$side" seconds walk_tree "$point"
    record rss3 "$side" resident_memory
    record peak "$side" peak_memory
}
walk_ours() {
    mount_ours
    measure_walks ours "$ours_mount"
    record catalog ours catalog_density
    unmount_ours
}
walk_theirs() { mount_theirs; measure_walks rclone "$theirs_mount"; unmount_theirs; }
write_theirs() {
    fresh_in
    mount_theirs --vfs-cache-mode writes --vfs-write-back 0s
    measure_writes rclone "$theirs_mount"
    unmount_theirs
}

for round in $(seq "$rounds"); do
    echo "round $round of $rounds"
    if wants reads || wants random || wants wide; then
        if (( round % 2 == 1 )); then run_ours; run_theirs; else run_theirs; run_ours; fi
    fi
    if wants writes || wants tree || wants small; then
        if (( round % 2 == 1 )); then write_ours; write_theirs; else write_theirs; write_ours; fi
    fi
    if wants times; then
        if (( round % 2 == 1 )); then times_ours; times_theirs; else times_theirs; times_ours; fi
    fi
    if wants walk; then
        if (( round % 2 == 1 )); then walk_ours; walk_theirs; else walk_theirs; walk_ours; fi
    fi
    if wants changes; then
        if (( round % 2 == 1 )); then change_ours; change_theirs; else change_theirs; change_ours; fi
    fi
done
if wants changes; then
    echo "search over 1,000,000 catalogued rows"
    "$requests" fill "$search_domain" 1000000
    "$host" --domain "$search_domain" &
    searcher=$!
    wait_for_mount "$search_mount"
    read -r through alone < <("$requests" search "$search_domain" report 21)
    echo "search ours $through" >>"$results"
    echo "query ours $alone" >>"$results"
    kill "$searcher"; wait "$searcher" || true; searcher=""
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "$(nproc) cores; $(rclone version | head -1); medians of $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %12s %12s %8s\n' measure ours rclone ratio
copies=""
for count in $write_counts; do copies="$copies cp$count"; done
touch "$results" "$work/failures"
side_median() { # measure side: the median, "failed" when every round of it failed, else "-"
    if grep -q "^$1 $2 " "$results"; then
        awk -v m="$1" -v s="$2" '$1 == m && $2 == s { print $3 }' "$results" | median
    elif grep -qx "$1 $2" "$work/failures"; then
        echo failed
    else
        echo -
    fi
}
for measure in wide1 wide2 ls1 ls2 cat1 cat2 ttfb random memory tree flat1 flat5 $copies cpbig wmemory saves touch rsync again added changed evict search query walk1 walk2 walk3 rss0 rss1 rss3 peak catalog; do
    grep -q "^$measure " "$results" "$work/failures" || continue
    a="$(side_median "$measure" ours)"
    b="$(side_median "$measure" rclone)"
    ratio=-
    if [[ "$a" =~ ^[0-9.]+$ && "$b" =~ ^[0-9.]+$ && "$b" != 0 ]]; then
        ratio="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
    fi
    printf '%-8s %12s %12s %8s\n' "$measure" "$a" "$b" "$ratio"
done
echo "(seconds; memory in MiB; search and query in milliseconds; catalog in bytes per 100,000 rows; again in files)"
# Every round's figure in the order run, for a spread the medians do not show.
rounds_of() { awk -v m="$1" -v s="$2" '$1 == m && $2 == s { printf "%s ", $3 }' "$results"; }
echo "each round, ours | rclone mount:"
for measure in wide1 wide2 ls1 ls2 cat1 cat2 ttfb random memory tree flat1 flat5 $copies cpbig wmemory saves touch rsync again added changed evict search query walk1 walk2 walk3 rss0 rss1 rss3 peak catalog; do
    grep -q "^$measure " "$results" || continue
    printf '%-8s %s| %s\n' "$measure" "$(rounds_of "$measure" ours)" "$(rounds_of "$measure" rclone)"
done
