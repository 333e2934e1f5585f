#!/bin/sh
# with_wine.sh with many runs started at once: rounds of RUNS runs of a program that needs
# the display, each round after the prefix's Wine has ended: by --stop (then nothing may
# be left), or by Wine's own server ending while the display's keeper still runs (the next
# runs race the keeper's end). Every run must reach a display, and the runs of a round
# must share one.
#   usage: with_wine_test.sh WITH_WINE.SH PROBE.exe [ROUNDS [RUNS]]
# The prefix is TOLVA_WINE_PREFIX's; no other program may use it meanwhile.
set -eu
with_wine=$1
probe=$2
rounds=${3:-6}
runs=${4:-8}
prefix=${TOLVA_WINE_PREFIX:?the prefix to test in}
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
unset DISPLAY

root=$(mktemp -d /tmp/tolva-with-wine-XXXXXX)
trap 'rm -rf "$root"' EXIT
trap 'exit 130' INT TERM

fail() {
  echo "with_wine_test.sh: round $round: $*" >&2
  exit 1
}

# The processes that run in the prefix (Wine's name it in their environment).
left_over() {
  grep -lzxF "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 |
    while read -r pid; do
      printf '%s: %s\n' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
}

stop() {
  "$with_wine" --stop
  left=$(left_over)
  [ -z "$left" ] || fail "still running after --stop:
$left"
}

round=0
stop
round=1
while [ "$round" -le "$rounds" ]; do
  pids=
  run=1
  while [ "$run" -le "$runs" ]; do
    "$with_wine" "$probe" >"$root/$run.out" 2>"$root/$run.err" &
    pids="$pids $!"
    run=$((run + 1))
  done
  run=1
  for pid in $pids; do
    status=0
    wait "$pid" || status=$?
    if [ "$status" -ne 0 ]; then
      cat "$root/$run.err" >&2
      fail "run $run of $runs exited with $status (display: $(tr -d '\r' <"$root/$run.out"))"
    fi
    run=$((run + 1))
  done
  displays=$(cat "$root"/*.out | tr -d '\r' | sort -u)
  if [ -z "$displays" ] || [ "$(echo "$displays" | wc -l)" -ne 1 ]; then
    fail "the runs saw the displays: $displays"
  fi

  if [ $((round % 2)) -eq 1 ]; then
    stop
  else
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -w
  fi
  round=$((round + 1))
done
stop
echo "with_wine_test.sh: $rounds rounds of $runs runs at once, each round on one display"
