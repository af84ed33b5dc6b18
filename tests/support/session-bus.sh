#!/bin/sh
# Runs a test program on a session bus of its own, which dbus-run-session starts for it and
# stops after it: what the program puts on the bus and calls there stays between the two, and
# CTest runs every test in a process, so on a bus, of its own. Listing the tests needs no bus.
# Where no bus can start, the program runs without one, and ZEPHRILON_TEST_NO_BUS tells its
# tests why they skip.
case "$2" in
--gtest_list_tests) exec "$@" ;;
esac
if ! command -v dbus-run-session >/dev/null 2>&1; then
    reason="dbus-run-session is not installed (package dbus)"
elif ! dbus-run-session -- true >/dev/null 2>&1; then
    reason="dbus-run-session could not start a session bus"
else
    exec dbus-run-session -- "$@"
fi
ZEPHRILON_TEST_NO_BUS="$reason"
export ZEPHRILON_TEST_NO_BUS
exec env -u DBUS_SESSION_BUS_ADDRESS "$@"
