# Sourced by the benchmark scripts. start_rcd CONFIG LOG [rclone rcd flags...] starts an
# `rclone rcd` on a free loopback port, its credentials and configuration in its environment
# (never on its command line; the rclone commands it runs find the configuration there too), its
# output in LOG, and waits until it answers. It sets rcd_port, rcd_user,
# rcd_password and rcd_pid (set before the wait, so a caller's clean-up can always stop it by
# that pid). Words in the array rcd_wrapper, when set, run it (e.g. taskset). Fails, naming the
# log, when the service does not answer within ten seconds.
start_rcd() {
    local config="$1" log="$2"
    shift 2
    rcd_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    rcd_user=bench
    rcd_password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    RCLONE_RC_USER="$rcd_user" RCLONE_RC_PASS="$rcd_password" RCLONE_CONFIG="$config" \
        ${rcd_wrapper[@]+"${rcd_wrapper[@]}"} \
        rclone rcd --rc-addr "127.0.0.1:$rcd_port" "$@" >"$log" 2>&1 &
    rcd_pid=$!
    for _ in $(seq 100); do
        if curl -sf -o /dev/null -u "$rcd_user:$rcd_password" -X POST \
            "http://127.0.0.1:$rcd_port/core/version"; then
            return 0
        fi
        sleep 0.1
    done
    echo "rclone rcd did not answer; see $log:" >&2
    cat "$log" >&2
    return 1
}

# Stops the service start_rcd started, if any.
stop_rcd() {
    if [[ -n "${rcd_pid:-}" ]]; then
        kill "$rcd_pid" 2>/dev/null || true
        wait "$rcd_pid" 2>/dev/null || true
        rcd_pid=""
    fi
}
