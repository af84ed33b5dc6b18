#!/bin/sh
# Prints the password of rclone's encrypted configuration; rclone runs this as its password
# command. The app hands the password over in ZEPHRILON_CONFIG_PASS when it runs rclone itself;
# the background service has no such variable and reads it from the user's secret store.
if [ -n "${ZEPHRILON_CONFIG_PASS:-}" ]; then
    printf '%s\n' "$ZEPHRILON_CONFIG_PASS"
    exit 0
fi
exec "$(dirname -- "$0")/zephrilon-configpass"
