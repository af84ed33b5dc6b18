#!/usr/bin/env bash
# A long soak of four drives at once, each served by its own file-provider host over one
# `rclone rcd`: an alias of a local folder, a real `rclone serve sftp`, a real
# `rclone serve webdav`, and an encrypted drive over the sftp one. A working day's mixed load runs
# through the four mounts (new files, reads checked against what was written, appends,
# overwrites, renames, deletes, touches, folders), while "another device" changes the served
# folders behind the mounts every few seconds and every drive is polled each minute as the app
# polls it (a marker left in each served folder before the poll must show through the mount
# after it). Halfway through, the WebDAV drive's host is killed with SIGKILL and started again,
# as its supervisor would. Each minute it prints every host's open descriptor count
# (ls /proc/<pid>/fd | wc -l); at the end, the load's figures and the first and last counts.
#
#   bench/soak.sh [minutes, default 30]
#
# Needs a build (zephrilon-fileprovider in the build's bin/; ZEPHRILON_BUILD_DIR names another
# build), rclone, fusermount3, python3, curl and FUSE. Everything lives in a temporary folder
# that is removed at exit, HOME included; every process it started is stopped by its pid and
# every mount it made is unmounted.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEPHRILON_BUILD_DIR:-$root/build}"
host="$build/bin/zephrilon-fileprovider"
minutes="${1:-30}"
[[ -x "$host" ]] || { echo "build first: $host is missing" >&2; exit 1; }

drives=(alias sftp webdav crypt)
declare -A host_pid mount_point
servers=()
load_pid=""
work="$(mktemp -d "${TMPDIR:-/tmp}/zephrilon-soak-XXXXXX")"
cleanup() {
    [[ -n "$load_pid" ]] && { kill "$load_pid" 2>/dev/null || true; wait "$load_pid" 2>/dev/null || true; }
    for drive in "${drives[@]}"; do
        if [[ -n "${host_pid[$drive]:-}" ]]; then
            kill "${host_pid[$drive]}" 2>/dev/null || true
            wait "${host_pid[$drive]}" 2>/dev/null || true
        fi
        [[ -n "${mount_point[$drive]:-}" ]] && { fusermount3 -u -z "${mount_point[$drive]}" 2>/dev/null || true; }
    done
    declare -F stop_rcd >/dev/null && stop_rcd
    for pid in ${servers[@]+"${servers[@]}"}; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
source "$root/bench/rcd.sh"
source "$root/bench/host-home.sh"

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
    for _ in $(seq 300); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2; exit 1
}

host_home "$work/home"
# The encrypted drive's folder on the sftp server, as the app makes it with the drive.
mkdir -p "$work/alias" "$work/sftp/encrypted" "$work/webdav" "$work/serve-cache"
served_password="soak-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
obscured="$(rclone obscure "$served_password")"
sftp_port="$(free_port)"
webdav_port="$(free_port)"
for kind in sftp webdav; do
    port_var="${kind}_port"
    rclone serve "$kind" "$work/$kind" --addr "127.0.0.1:${!port_var}" --user soak \
        --pass "$served_password" --dir-cache-time 0s --config /dev/null \
        --cache-dir "$work/serve-cache/$kind" --log-level ERROR >"$work/serve-$kind.log" 2>&1 &
    servers+=($!)
    wait_for_port "${!port_var}"
done

cat >"$work/rclone.conf" <<CONF
[alias]
type = alias
remote = $work/alias

[sftp]
type = sftp
host = 127.0.0.1
port = $sftp_port
user = soak
pass = $obscured

[webdav]
type = webdav
url = http://127.0.0.1:$webdav_port/
vendor = other
user = soak
pass = $obscured

[crypt]
type = crypt
remote = sftp:encrypted
password = $obscured
CONF
chmod 600 "$work/rclone.conf"
start_rcd "$work/rclone.conf" "$work/rcd.log" --rc-serve --log-level ERROR

runtime_drives=""
registered=""
for drive in "${drives[@]}"; do
    mount_point[$drive]="$HOME/CloudStorage/Zephrilon-$drive"
    backend="$drive"
    [[ "$drive" == crypt ]] && backend=crypt
    runtime_drives+="${runtime_drives:+,}{\"backend\":\"$backend\",\"displayName\":\"$drive\",\"domainIdentifier\":\"app.zephrilon.soak.$drive\",\"remote\":\"$drive:\"}"
    registered+="${registered:+,}{\"identifier\":\"app.zephrilon.soak.$drive\",\"displayName\":\"$drive\",\"mountPoint\":\"${mount_point[$drive]}\"}"
done
printf '{"drives":[%s],"endpoint":{"port":%s,"token":"%s","user":"%s"},"version":1}\n' \
    "$runtime_drives" "$rcd_port" "$rcd_password" "$rcd_user" >"$container/runtime.json"
printf '{"version":1,"domains":[%s]}\n' "$registered" >"$registry/domains.json"
chmod 600 "$container/runtime.json" "$registry/domains.json"

start_host() {
    "$host" --domain "app.zephrilon.soak.$1" &
    host_pid[$1]=$!
    wait_for_mount "${mount_point[$1]}"
}
for drive in "${drives[@]}"; do
    start_host "$drive"
done

descriptors() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
counts() {
    local line=""
    for drive in "${drives[@]}"; do
        line+=" $drive=$(descriptors "${host_pid[$drive]}")"
    done
    echo "${line# }"
}
# What the app's poller does each minute: signals every drive's working set.
poll() {
    python3 - "$registry" "${drives[@]}" <<'PYTHON'
import hashlib, json, socket, sys
registry, drives = sys.argv[1], sys.argv[2:]
for drive in drives:
    identifier = "app.zephrilon.soak." + drive
    path = "%s/sockets/%s.sock" % (registry, hashlib.sha256(identifier.encode()).hexdigest()[:16])
    try:
        with socket.socket(socket.AF_UNIX) as control:
            control.settimeout(120)
            control.connect(path)
            control.sendall(json.dumps({"request": "signal",
                "container": "NSFileProviderWorkingSetContainerItemIdentifier"}).encode() + b"\n")
            control.recv(65536)
    except OSError as error:
        print("poll of %s failed: %s" % (drive, error), file=sys.stderr)
PYTHON
}

# The load: one worker per mount, and another device writing into the served folders.
python3 - "$work/load.json" "$((minutes * 60))" \
    "${mount_point[alias]}" "${mount_point[sftp]}" "${mount_point[webdav]}" "${mount_point[crypt]}" \
    -- "$work/alias" "$work/sftp" "$work/webdav" <<'PYTHON' &
import hashlib, json, os, random, sys, threading, time
report, seconds = sys.argv[1], float(sys.argv[2])
split = sys.argv.index("--")
mounts, served = sys.argv[3:split], sys.argv[split + 1:]
end = time.monotonic() + seconds
figures = {}
lock = threading.Lock()

def count(what):
    with lock:
        figures[what] = figures.get(what, 0) + 1

def content(size):
    return os.urandom(size)

def digest(data):
    kept = hashlib.sha256()
    kept.update(data)
    return kept

def worker(mount, seed):
    rng = random.Random(seed)
    folder = os.path.join(mount, "soak-work")
    while not os.path.isdir(folder):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as error:
            count("mkdir of the work folder failed: %s" % os.strerror(error.errno or 0))
            time.sleep(5)
    files = {}  # name: the digest of what it holds
    number = 0
    while time.monotonic() < end:
        # A working set of a few hundred files at most: past that, deletes catch up.
        deletes = 10 if len(files) < 300 else 40
        operation = rng.choices(
            ["write", "read", "append", "overwrite", "rename", "delete", "touch", "mkdir"],
            [30, 30, 8, 8, 8, deletes, 5, 1])[0]
        try:
            if operation == "write" or not files:
                number += 1
                name = os.path.join(folder, "file-%06d.bin" % number)
                data = content(rng.choice([100, 4096, 65536, 300000, 2000000]))
                with open(name, "wb") as out:
                    out.write(data)
                files[name] = digest(data)
            elif operation == "read":
                name = rng.choice(list(files))
                with open(name, "rb") as source:
                    if digest(source.read()).digest() != files[name].digest():
                        count("read mismatch")
                        continue
            elif operation == "append":
                name = rng.choice(list(files))
                more = content(rng.choice([10, 1000, 50000]))
                with open(name, "ab") as out:
                    out.write(more)
                files[name].update(more)
            elif operation == "overwrite":
                name = rng.choice(list(files))
                data = content(rng.choice([805, 20000, 700000]))
                with open(name, "wb") as out:
                    out.write(data)
                files[name] = digest(data)
            elif operation == "rename":
                name = rng.choice(list(files))
                number += 1
                renamed = os.path.join(folder, "renamed-%06d.bin" % number)
                os.rename(name, renamed)
                files[renamed] = files.pop(name)
            elif operation == "delete":
                name = rng.choice(list(files))
                os.unlink(name)
                del files[name]
            elif operation == "touch":
                os.utime(rng.choice(list(files)))
            elif operation == "mkdir":
                number += 1
                os.makedirs(os.path.join(folder, "folder-%06d" % number, "inner"))
            count(operation)
        except OSError as error:
            count("%s failed: %s" % (operation, os.strerror(error.errno or 0)))
        time.sleep(rng.uniform(0.05, 0.5))

def other_device(folders):
    rng = random.Random(7)
    while time.monotonic() < end:
        folder = os.path.join(rng.choice(folders), "other-device")
        os.makedirs(folder, exist_ok=True)
        names = sorted(os.listdir(folder))
        choice = rng.random()
        try:
            if choice < 0.5 or not names:
                with open(os.path.join(folder, "note-%d.txt" % rng.randrange(100000)), "wb") as out:
                    out.write(content(rng.choice([50, 5000, 100000])))
            elif choice < 0.8:
                with open(os.path.join(folder, rng.choice(names)), "wb") as out:
                    out.write(content(rng.choice([50, 5000, 100000])))
            elif choice < 0.9:
                os.rename(os.path.join(folder, rng.choice(names)),
                          os.path.join(folder, "moved-%d.txt" % rng.randrange(100000)))
            else:
                os.unlink(os.path.join(folder, rng.choice(names)))
            count("other device change")
        except OSError:
            pass
        time.sleep(rng.uniform(2, 6))

threads = [threading.Thread(target=worker, args=(mount, index)) for index, mount in enumerate(mounts)]
threads.append(threading.Thread(target=other_device, args=(served,)))
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
with open(report, "w") as out:
    json.dump(figures, out, indent=1, sort_keys=True)
PYTHON
load_pid=$!

echo "minute 0: $(counts)"
first="$(counts)"
# Before each poll another device leaves a marker in each served folder; after it, the marker
# must show through the drive's mount.
declare -A markers_seen markers_missed
for drive in alias sftp webdav; do markers_seen[$drive]=0; markers_missed[$drive]=0; done
started=$SECONDS
for minute in $(seq 1 "$minutes"); do
    # On the minute, however long the last poll took.
    wait_for=$((started + minute * 60 - SECONDS))
    (( wait_for > 0 )) && sleep "$wait_for"
    for drive in alias sftp webdav; do
        echo "minute $minute" >"$work/$drive/marker-$minute.txt"
    done
    poll
    missed=""
    for drive in alias sftp webdav; do
        if [[ -f "${mount_point[$drive]}/marker-$minute.txt" ]]; then
            markers_seen[$drive]=$((markers_seen[$drive] + 1))
        else
            markers_missed[$drive]=$((markers_missed[$drive] + 1))
            missed+=" $drive"
        fi
    done
    [[ -n "$missed" ]] && echo "minute $minute: the marker did not show after the poll on:$missed"
    if (( minute == minutes / 2 )); then
        kill -KILL "${host_pid[webdav]}"
        wait "${host_pid[webdav]}" 2>/dev/null || true
        start_host webdav
        echo "minute $minute: the webdav host was killed with SIGKILL and started again"
    fi
    echo "minute $minute: $(counts)"
done
wait "$load_pid" || true
load_pid=""
echo "load:"
cat "$work/load.json"
echo
for drive in alias sftp webdav; do
    echo "markers on $drive: ${markers_seen[$drive]} shown after one poll, ${markers_missed[$drive]} not"
done
echo "descriptors first: $first"
echo "descriptors last:  $(counts)"
