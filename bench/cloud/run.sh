#!/usr/bin/env bash
# Benchmark of lark-cloud: requests per second and latency of "/api/v1/auth/me" and
# "/api/v1/spots?mine=1&limit=30" with 1,000 registered users and 16 connections (wrk), the same
# for "/api/v1/auth/me" while 200 slow connections are held open, the peak memory of a fresh
# instance under 64 simultaneous 63 MiB bodies, and the cost of one login.
#
#   bench/cloud/run.sh [BUILD_DIR] [SECONDS]      (defaults: build, 15)
#
# Builds lark-cloud, cloud_seed_users and cloud_password_bench in BUILD_DIR, seeds a temporary
# database, starts the service on a free loopback port, runs wrk and stops the service.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-15}
users=1000
connections=16

cmake --build "$build" --target lark-cloud cloud_seed_users cloud_password_bench cloud_hostile_probe -j2 >/dev/null

work=$(mktemp -d)
server_pid=
probe_pid=
stop_server() {
  if [[ -n $server_pid ]]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=
}
cleanup() {
  if [[ -n $probe_pid ]]; then kill -TERM "$probe_pid" 2>/dev/null || true; wait "$probe_pid" 2>/dev/null || true; fi
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/cloud/cloud_seed_users" "$work/cloud.db" "$users" "$work/tokens.txt"

# Starts lark-cloud on the seeded database and sets server_pid and base.
start_server() {
  : >"$work/out"
  "$build/cloud/lark-cloud" --port 0 --db "$work/cloud.db" >"$work/out" 2>"$work/err" &
  server_pid=$!
  for _ in $(seq 600); do
    grep -q '^listening on ' "$work/out" && break
    sleep 0.1
  done
  base=$(sed -n 's/^listening on //p' "$work/out")
  [[ -n $base ]] || { echo "lark-cloud did not start:"; cat "$work/err"; exit 1; }
}
start_server

echo "== $users users, $connections connections, ${seconds}s per route, $(nproc) cores =="
echo "-- GET /api/v1/auth/me, one user, 2,000 requests one after another, a new connection each"
"$build/bench/cloud/cloud_hostile_probe" "${base##*:}" me 2000 "$(head -n1 "$work/tokens.txt")"
for route in "/api/v1/auth/me" "/api/v1/spots?mine=1&limit=30"; do
  echo "-- GET $route"
  wrk -t2 -c"$connections" -d"${seconds}s" --latency -s bench/cloud/auth.lua "$base$route" -- "$work/tokens.txt" |
    grep -E 'Requests/sec|Non-2xx|Socket errors|^ +(50|90|99)%'
done

echo "-- GET /api/v1/auth/me while 200 slow connections are held open (one header line a second each)"
"$build/bench/cloud/cloud_hostile_probe" "${base##*:}" slow 200 $((seconds + 20)) &
probe_pid=$!
sleep 3
echo "   one user, 2,000 requests one after another, a new connection each:"
"$build/bench/cloud/cloud_hostile_probe" "${base##*:}" me 2000 "$(head -n1 "$work/tokens.txt")"
echo "   wrk, $connections connections:"
wrk -t2 -c"$connections" -d"${seconds}s" --latency -s bench/cloud/auth.lua "$base/api/v1/auth/me" -- "$work/tokens.txt" |
  grep -E 'Requests/sec|Non-2xx|Socket errors|^ +(50|90|99)%'
wait "$probe_pid"
probe_pid=

echo "-- one login (POST /api/v1/auth/login, 10 in a row)"
for i in $(seq 10); do
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
    -d "{\"email\":\"bench$i@example.com\",\"password\":\"bench password 1\"}" "$base/api/v1/auth/login"
done | awk '$1 != 200 {print "login answered " $1 > "/dev/stderr"; exit 1} {print $2}' | sort -n | awk '{t[NR]=$1} END {printf "   median %.0f ms, min %.0f ms, max %.0f ms\n", t[int((NR+1)/2)]*1000, t[1]*1000, t[NR]*1000}'

echo "-- the password hash alone"
"$build/bench/cloud/cloud_password_bench" 2>/dev/null | grep -E '^BM_'

echo "-- peak memory of a fresh instance under 64 simultaneous 63 MiB bodies"
stop_server
start_server
before=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
"$build/bench/cloud/cloud_hostile_probe" "${base##*:}" bodies 64 "$(head -n1 "$work/tokens.txt")"
after=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status")
rss=$(awk '/VmRSS/ {print $2}' "/proc/$server_pid/status")
printf "   peak %d MiB (%d MiB before the probes), %d MiB resident after\n" $((after / 1024)) $((before / 1024)) $((rss / 1024))
