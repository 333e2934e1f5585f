#!/bin/bash
# Runs the WinHTTP client test under Wine against three instances of the host's local
# HTTPS test server (tests/fixtures/https_test_server.py, on the Linux side), each with a
# certificate authority of its own. The program gets each server's port and the first
# two authorities (which it adds to the Wine prefix's Root store for its run); the third
# server's authority is never trusted:
#   TOLVA_TEST_HTTPS_PORT, TOLVA_TEST_CA_FILE            the main server
#   TOLVA_TEST_HTTPS_PORT_OTHER, TOLVA_TEST_CA_FILE_OTHER another origin
#   TOLVA_TEST_HTTPS_PORT_UNTRUSTED                      an untrusted one
#   usage: io_https_run.sh WITH_WINE.SH PROGRAM.exe [ARGUMENTS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
with_wine=$1
shift
root=$(mktemp -d /tmp/tolva-winhttps-XXXXXX)
pids=()
cleanup() {
  # Each server exits when its input (held open by this shell) closes.
  for fd in "${inputs[@]:-}"; do [ -n "$fd" ] && eval "exec $fd>&-"; done
  for pid in "${pids[@]:-}"; do [ -n "$pid" ] && wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
inputs=()
trap cleanup EXIT
trap 'exit 130' INT TERM

# start NAME: runs one server in $root/NAME; sets $port.
start() {
  local folder=$root/$1 in out line
  mkdir "$folder"
  mkfifo "$folder/in" "$folder/out"
  python3 "$here/../../fixtures/https_test_server.py" "$folder" <"$folder/in" >"$folder/out" &
  pids+=($!)
  exec {in}>"$folder/in"
  inputs+=("$in")
  exec {out}<"$folder/out"
  if ! read -r -t 60 line <&"$out" || [ "${line%% *}" != READY ]; then
    echo "io_https_run.sh: the test server $1 did not start" >&2
    exit 1
  fi
  port=${line#READY }
}
start main
main_port=$port
start other
other_port=$port
start untrusted
untrusted_port=$port

status=0
TOLVA_TEST_HTTPS_PORT=$main_port TOLVA_TEST_CA_FILE="$root/main/ca.pem" \
  TOLVA_TEST_HTTPS_PORT_OTHER=$other_port TOLVA_TEST_CA_FILE_OTHER="$root/other/ca.pem" \
  TOLVA_TEST_HTTPS_PORT_UNTRUSTED=$untrusted_port \
  "$with_wine" "$@" || status=$?
exit "$status"
