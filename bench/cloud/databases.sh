#!/usr/bin/env bash
# Benchmark of lark-cloud on its two databases: GET /api/v1/auth/me and
# /api/v1/spots?mine=1&limit=30 (16 connections) and POST /api/v1/events/batch with 20 events a
# batch (50 connections, as 50 clients sending telemetry: as fast as they are answered, and paced at
# each connection waiting 50 ms after each answer), each request carrying the token of a
# random one of 1,000 seeded users; on SQLite, on PostgreSQL with one instance, and on PostgreSQL
# with two instances (the connections split between them, as a load balancer would).
# Beside each figure: the CPU time per request of lark-cloud and of PostgreSQL (all its processes).
#
#   bench/cloud/databases.sh [BUILD_DIR] [SECONDS]      (defaults: build, 10)
#
# Starts a private PostgreSQL cluster in a temporary folder (tests/cloud/pg_cluster.sh), seeds a
# fresh database for each configuration, runs wrk, and removes everything at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
seconds=${2:-10}
users=1000

cmake --build "$build" --target lark-cloud cloud_seed_users -j2 >/dev/null

work=$(mktemp -d)
pg=$(mktemp -d)  # its own folder: the server may run as another user, who must reach it
server_pids=()
stop_servers() {
  for pid in "${server_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  server_pids=()
}
cleanup() {
  stop_servers
  tests/cloud/pg_cluster.sh remove "$pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

uri=$(tests/cloud/pg_cluster.sh start "$pg")
server_uri=${uri%/*}
ticks=$(getconf CLK_TCK)

# CPU ticks used so far by lark-cloud processes (the pids given) and by the PostgreSQL cluster
# (the postmaster, its children now, and the children it has already reaped).
cpu_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cloud_cpu() {
  local total=0
  for pid in "${server_pids[@]}"; do total=$((total + $(cpu_of "$pid"))); done
  echo "$total"
}
pg_cpu() {
  local master total
  master=$(head -n1 "$pg/data/postmaster.pid")
  total=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$master/stat")
  for child in $(ps -o pid= --ppid "$master"); do
    [[ -r /proc/$child/stat ]] && total=$((total + $(cpu_of "$child" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# start_servers DB COUNT: COUNT instances on DB; sets server_pids and ports.
ports=()
start_servers() {
  local db=$1 count=$2 i
  ports=()
  for ((i = 0; i < count; i++)); do
    : >"$work/out$i"
    "$build/cloud/lark-cloud" --port 0 --db "$db" --connections-per-address 1000 >"$work/out$i" 2>"$work/err$i" &
    server_pids+=($!)
    for _ in $(seq 600); do
      grep -q '^listening on ' "$work/out$i" && break
      sleep 0.1
    done
    local base
    base=$(sed -n 's/^listening on //p' "$work/out$i")
    [[ -n $base ]] || { echo "lark-cloud did not start:"; cat "$work/err$i"; exit 1; }
    ports+=("${base##*:}")
  done
}

# Latency in ms from wrk's text ("812.00us", "1.23ms", "1.05s").
to_ms() {
  awk -v t="$1" 'BEGIN {
    if (t ~ /us$/) { sub(/us$/, "", t); printf "%.2f", t / 1000 }
    else if (t ~ /ms$/) { sub(/ms$/, "", t); printf "%.1f", t }
    else if (t ~ /s$/) { sub(/s$/, "", t); printf "%.0f", t * 1000 }
  }'
}

# measure LABEL PATH SCRIPT CONNECTIONS [PAUSE_MS]: wrk against every instance at once (the connections split
# between them); one table row.
measure() {
  local label=$1 path=$2 script=$3 connections=$4 pause=${5:-}
  local n=${#ports[@]} i
  local cloud_before pg_before
  cloud_before=$(cloud_cpu)
  pg_before=$(pg_cpu)
  local wrk_pids=()
  for ((i = 0; i < n; i++)); do
    wrk -t$((2 / n)) -c$((connections / n)) -d"${seconds}s" --latency -s "$script" \
      "http://127.0.0.1:${ports[$i]}$path" -- "$work/tokens.txt" $pause >"$work/wrk$i" &
    wrk_pids+=($!)
  done
  for pid in "${wrk_pids[@]}"; do wait "$pid"; done
  local cloud_used pg_used
  cloud_used=$(($(cloud_cpu) - cloud_before))
  pg_used=$(($(pg_cpu) - pg_before))
  local requests=0 rps=0 failed=0 p50=0 p99=0
  for ((i = 0; i < n; i++)); do
    requests=$((requests + $(awk '/requests in/ {print $1}' "$work/wrk$i")))
    rps=$(awk -v a="$rps" '/Requests\/sec/ {printf "%.0f", a + $2}' "$work/wrk$i")
    failed=$((failed + $(awk '/Non-2xx/ {n += $NF} /Socket errors/ {gsub(/,/, ""); n += $4 + $6 + $8 + $10} END {print n + 0}' "$work/wrk$i")))
    local q50 q99
    q50=$(to_ms "$(awk '$1 == "50%" {print $2}' "$work/wrk$i")")
    q99=$(to_ms "$(awk '$1 == "99%" {print $2}' "$work/wrk$i")")
    p50=$(awk -v a="$p50" -v b="$q50" 'BEGIN {print (b > a ? b : a)}')
    p99=$(awk -v a="$p99" -v b="$q99" 'BEGIN {print (b > a ? b : a)}')
  done
  awk -v label="$label" -v rps="$rps" -v p50="$p50" -v p99="$p99" -v failed="$failed" -v req="$requests" \
    -v cc="$cloud_used" -v pc="$pg_used" -v hz="$ticks" 'BEGIN {
      printf "| %s | %s | %s ms | %s ms | %d | %.0f µs | %.0f µs |\n", label, rps, p50, p99, failed,
        cc / hz / req * 1e6, pc / hz / req * 1e6 }'
}

# run_config NAME DB INSTANCES
run_config() {
  local name=$1 db=$2 count=$3
  "$build/bench/cloud/cloud_seed_users" "$db" "$users" "$work/tokens.txt"
  start_servers "$db" "$count"
  measure "$name: GET /auth/me" "/api/v1/auth/me" bench/cloud/auth.lua 16
  measure "$name: GET /spots?mine=1" "/api/v1/spots?mine=1&limit=30" bench/cloud/auth.lua 16
  measure "$name: POST /events/batch ×20" "/api/v1/events/batch" bench/cloud/telemetry.lua 50
  measure "$name: POST /events/batch ×20, paced" "/api/v1/events/batch" bench/cloud/telemetry.lua 50 50
  stop_servers
}

fresh_pg() {
  psql -q "$uri" -c "CREATE DATABASE $1" >/dev/null
  echo "$server_uri/$1"
}

echo "== $users users, ${seconds}s per route, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) =="
echo "| Route | Requests/s | p50 | p99 | Failed | lark-cloud CPU/request | PostgreSQL CPU/request |"
echo "|---|---|---|---|---|---|---|"
run_config "SQLite" "$work/cloud.db" 1
run_config "PostgreSQL, 1 instance" "$(fresh_pg bench_one)" 1
run_config "PostgreSQL, 2 instances" "$(fresh_pg bench_two)" 2
