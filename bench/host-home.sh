# Sourced by the benchmark scripts that run the file-provider host themselves.
#
# host_home HOME-FOLDER makes the folder the HOME the host finds everything from (the XDG
# variables unset), with the app group's container and the domain registry in it (0700), and
# sets container and registry to their paths; the caller writes "runtime.json" and
# "domains.json" there.
host_home() {
    export HOME="$1"
    unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
    container="$HOME/.local/share/ZQ4TW8KR2M.zephrilon"
    registry="$HOME/.local/share/zephrilon-fileprovider"
    mkdir -p "$container" "$registry"
    chmod 700 "$HOME" "$HOME/.local" "$HOME/.local/share" "$container" "$registry"
}

# Whether a file system answers at the mount point; waiting (up to ten seconds) until one does,
# resp. until none is mounted there, failing the script otherwise.
mounted() { grep -q " $1 " /proc/self/mountinfo && stat "$1" >/dev/null 2>&1; }
wait_for_mount() {
    for _ in $(seq 200); do mounted "$1" && return 0; sleep 0.05; done
    echo "no mount at $1" >&2; exit 1
}
wait_for_unmount() {
    for _ in $(seq 200); do grep -q " $1 " /proc/self/mountinfo || return 0; sleep 0.05; done
    echo "still mounted: $1" >&2; exit 1
}
