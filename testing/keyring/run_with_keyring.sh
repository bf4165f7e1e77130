#!/bin/sh
# Runs a test program against a private Secret Service: a session bus of its own
# (dbus-run-session) with a gnome-keyring-daemon unlocked by a throw-away password, under a
# temporary HOME that is removed afterwards, and no display. With --no-bus the program runs with
# no session bus at all, and the temporary HOME must hold no file when it ends (GLib may leave an
# empty folder).
#
#   run_with_keyring.sh [--no-bus] PROGRAM [ARGUMENTS...]
set -eu
mode=keyring
if [ "${1:-}" = "--no-bus" ]; then
    mode=no-bus
    shift
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/.run" FERNWICK_KEYRING_MODE="$mode"
mkdir -m 700 "$XDG_RUNTIME_DIR"
if [ "$mode" = no-bus ]; then
    rmdir "$XDG_RUNTIME_DIR"
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
    "$@"
    left=$(find "$home" ! -type d | head -n 5)
    if [ -n "$left" ]; then
        echo "run_with_keyring: files were left in the temporary home:" >&2
        echo "$left" >&2
        exit 1
    fi
    exit 0
fi
# No display either: an unlock prompt then fails at once, as a learner's refusal would, instead of
# waiting on a desktop for an answer that no test gives.
unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- sh -c '
    printf "keyring-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' run_with_keyring "$@"
