#!/usr/bin/env bash
# Runs an end-to-end test of the real window: a private X display (Xvfb picks a free number), a
# private D-Bus session with an unlocked keyring and WebKitWebDriver on a free port, then the
# Vitest file, which starts the program through the driver. Ends only what it started.
# Usage (from ui/): run_window_test.sh e2e/FILE.e2e.ts, with LARK_PROGRAM, LARK_CLOUD and
# LARK_TEST_OUTPUT in the environment.
set -euo pipefail

if [[ ${1:-} == --inside-session ]]; then
  # Inside dbus-run-session: the keyring, the driver, then the test.
  shift
  echo -n lark-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  WebKitWebDriver --port="$WEBDRIVER_PORT" --host=127.0.0.1 >"$LARK_TEST_OUTPUT/webdriver.log" 2>&1 &
  driver=$!
  for _ in $(seq 200); do
    curl -sf "http://127.0.0.1:$WEBDRIVER_PORT/status" >/dev/null && break
    sleep 0.1
  done
  status=0
  node_modules/.bin/vitest run --config "${LARK_VITEST_CONFIG:-vitest.e2e.config.ts}" "$@" || status=$?
  kill "$driver" 2>/dev/null || true
  wait "$driver" 2>/dev/null || true
  exit "$status"
fi

test=$1
out=${LARK_TEST_OUTPUT:?}
mkdir -p "$out"
work=$(mktemp -d)
xvfb=""
cleanup() {
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do
  [[ -s $work/display ]] && break
  sleep 0.1
done
[[ -s $work/display ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
export XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/runtime"
export NO_AT_BRIDGE=1 GTK_A11Y=none
WEBDRIVER_PORT=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
export WEBDRIVER_PORT
dbus-run-session -- "$0" --inside-session "$test"
