#!/usr/bin/env bash
# A private PostgreSQL cluster for tests and benchmarks, on a free loopback port, with its socket
# and data in DIR (which need not exist yet).
#
#   pg_cluster.sh start DIR    initdb (once) and start; prints the URI and writes it to DIR/uri
#   pg_cluster.sh stop DIR     stop the server (fast: sessions are ended)
#   pg_cluster.sh remove DIR   stop it and delete DIR
#
# PostgreSQL refuses to run as root; as root the server runs as the postgres user.
set -euo pipefail
action=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n1)
as_owner=()
if [[ $(id -u) == 0 ]]; then as_owner=(runuser -u postgres --); fi

case $action in
start)
  if [[ -f $dir/uri ]] && "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
    cat "$dir/uri"
    exit 0
  fi
  mkdir -p "$dir"
  chmod 0777 "$dir"
  if [[ ! -f $dir/data/PG_VERSION ]]; then
    "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -A trust -U lark -E UTF8 --no-locale -N >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
  fi
  if [[ ! -f $dir/port ]]; then
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' >"$dir/port"
  fi
  port=$(cat "$dir/port")
  # fsync off: a test cluster is thrown away, and the machine is shared.
  "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
    -o "-p $port -k $dir -h 127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
    start >/dev/null || { cat "$dir/log" >&2; exit 1; }
  echo "postgresql://lark@127.0.0.1:$port/postgres" | tee "$dir/uri"
  ;;
stop)
  if [[ -f $dir/data/postmaster.pid ]]; then
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
  fi
  ;;
remove)
  "$0" stop "$dir" || true
  rm -rf "$dir"
  ;;
*)
  echo "usage: pg_cluster.sh start|stop|remove DIR" >&2
  exit 2
  ;;
esac
