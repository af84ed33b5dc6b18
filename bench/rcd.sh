# Sourced by the benchmark scripts. start_rcd CONFIG LOG [rclone rcd flags...] starts an
# `rclone rcd` on a free loopback port, as the app starts its service: the password checked
# against a private password file beside LOG holding only its SHA-1 (one hash a request, where
# rclone's own user and password take a thousand rounds of MD5 at every request), the
# configuration in its environment (the rclone commands it runs find it there too), its output
# in LOG, and waits until it answers. It sets rcd_port, rcd_user,
# rcd_password and rcd_pid (set before the wait, so a caller's clean-up can always stop it by
# that pid). Words in the array rcd_wrapper, when set, run it (e.g. taskset). Fails, naming the
# log, when the service does not answer within ten seconds.
start_rcd() {
    local config="$1" log="$2"
    shift 2
    rcd_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    rcd_user=bench
    rcd_password="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    local passwords
    passwords="$(dirname "$log")/rcd.htpasswd"
    (umask 077 && printf '%s:{SHA}%s\n' "$rcd_user" "$(printf '%s' "$rcd_password" |
        python3 -c 'import base64, hashlib, sys
print(base64.b64encode(hashlib.sha1(sys.stdin.buffer.read()).digest()).decode())')" \
        >"$passwords")
    RCLONE_CONFIG="$config" ${rcd_wrapper[@]+"${rcd_wrapper[@]}"} \
        rclone rcd --rc-addr "127.0.0.1:$rcd_port" --rc-htpasswd "$passwords" "$@" >"$log" 2>&1 &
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
