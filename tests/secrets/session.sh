#!/bin/sh
# Runs a command inside a private D-Bus session with a throw-away home, and stops everything it
# started when the command ends (the keyring daemon leaves with the session bus).
#
# Usage: session.sh MODE COMMAND [ARGS...]
#   unlocked  gnome-keyring with a login keyring unlocked by a throw-away password
#   locked    gnome-keyring whose login keyring exists but was never unlocked in this session
#   bare      a session bus on which no Secret Service runs or can be started
set -eu
mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d "${TMPDIR:-/tmp}/lark-session-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" LARK_TEST_SESSION="$mode"
# No display: an unlock prompt could not be shown, and must not be waited for.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

unlock='echo -n lark-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null'
case $mode in
  unlocked)
    dbus-run-session -- sh -c "$unlock"'; exec "$@"' session "$@"
    ;;
  locked)
    dbus-run-session -- sh -c "$unlock"'; echo -n x | secret-tool store --label=setup service setup account setup'
    dbus-run-session -- sh -c 'gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1; exec "$@"' session "$@"
    ;;
  bare)
    dbus-run-session --config-file="$here/bare-session.conf" -- "$@"
    ;;
  *)
    echo "session.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
