#!/usr/bin/env bash
# A private PostgreSQL 15 for the tests, from Debian's package, on a Unix socket
# in its own folder under /tmp (nothing listens on TCP).
#   postgres.sh start DIR   initialises and starts it; prints the connection URL
#   postgres.sh stop DIR    stops it and removes DIR
#   postgres.sh run CMD...  starts one, runs CMD with ZENLARK_TEST_POSTGRES_URL set, stops it
# PostgreSQL refuses to run as root, so as root it runs as "nobody", which owns DIR;
# nothing is read from the checkout, which that user may not be able to enter.
set -euo pipefail

BIN=/usr/lib/postgresql/15/bin

as_server_user() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u nobody -- "$@")
  else
    (cd / && "$@")
  fi
}

url_for() { printf 'postgresql:///postgres?host=%s&user=zenlark\n' "$1"; }

stop() {
  local dir=$1
  case "$dir" in /tmp/*) ;; *) echo "postgres.sh: refusing to remove $dir (not under /tmp)." >&2; exit 2 ;; esac
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_server_user "$BIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf -- "$dir"
}

start() {
  local dir=$1
  if [ ! -x "$BIN/initdb" ]; then
    echo "PostgreSQL 15 is not installed ($BIN/initdb is missing); install Debian's postgresql-15." >&2
    exit 1
  fi
  stop "$dir"
  mkdir -m 0755 -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown nobody: "$dir"; fi
  if ! as_server_user "$BIN/initdb" -D "$dir/data" -U zenlark --auth=trust -E UTF8 --no-sync >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    echo "PostgreSQL's initdb failed in $dir." >&2
    exit 1
  fi
  if ! as_server_user "$BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -c listen_addresses= -c max_connections=400 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null; then
    cat "$dir/server.log" >&2 || true
    echo "PostgreSQL did not start in $dir." >&2
    exit 1
  fi
  url_for "$dir"
}

case "${1:-}" in
  start) start "$2" ;;
  stop) stop "$2" ;;
  run)
    shift
    dir=$(mktemp -d /tmp/zenlark-pg.XXXXXX)
    trap 'stop "$dir"' EXIT
    trap 'exit 130' INT TERM
    ZENLARK_TEST_POSTGRES_URL=$(start "$dir")
    export ZENLARK_TEST_POSTGRES_URL
    "$@"
    ;;
  *)
    echo "usage: postgres.sh start DIR | stop DIR | run CMD..." >&2
    exit 2
    ;;
esac
