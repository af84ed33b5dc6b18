# Sourced by the benchmark scripts that run the real app in a HOME of their own.
# stop_app_home HOME ends every process whose environment names that HOME (the app, the drives'
# hosts), by pid, SIGTERM first and SIGKILL a second later, and detaches any mount a host left
# under it (none is no failure).
app_home_pids() {
    local home="$1" entry
    for entry in /proc/[0-9]*; do
        if { tr '\0' '\n' <"$entry/environ"; } 2>/dev/null | grep -qxF "HOME=$home"; then
            echo "${entry#/proc/}"
        fi
    done
}
stop_app_home() {
    local home="$1" pid mount
    for pid in $(app_home_pids "$home"); do
        kill "$pid" 2>/dev/null || true
    done
    sleep 1
    for pid in $(app_home_pids "$home"); do
        kill -9 "$pid" 2>/dev/null || true
    done
    for mount in $(grep -F " $home/" /proc/self/mountinfo | cut -d' ' -f5 || true); do
        fusermount3 -uz "$mount" 2>/dev/null || true
    done
}
