#!/bin/sh
# Runs a Windows program under wine64 in the build's own Wine prefix, then waits until that
# prefix's Wine processes have ended. Exits with the program's status.
#   usage: with_wine.sh [--prefix DIR] PROGRAM.exe [ARGUMENTS...]
# The prefix (default: TOLVA_WINE_PREFIX, else build/windows/wine) is created on first use.
# Without a DISPLAY the run gets a private Xvfb server. Runs in one prefix take turns: the
# windows, the tray and the shortcuts of one program are never seen by another, and no run
# loses its display to an earlier run's server going away.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix=${TOLVA_WINE_PREFIX:-$here/../../../../build/windows/wine}
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2
  shift 2
fi
if [ "$#" -eq 0 ]; then
  echo "usage: with_wine.sh [--prefix DIR] PROGRAM.exe [ARGUMENTS...]" >&2
  exit 2
fi
wine=$(command -v wine64 || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
if [ -z "$wine" ]; then
  echo "with_wine.sh: wine64 is not installed (Debian packages wine64 and wine)." >&2
  exit 1
fi

mkdir -p "$(dirname "$prefix")"
prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree,mshtml="

# One run at a time per prefix; the lock goes with this shell's descriptor 9.
exec 9>"$prefix.lock"
flock 9

root=$(mktemp -d /tmp/tolva-wine-XXXXXX)
xvfb_pid=
cleanup() {
  # Every Wine process of the prefix (explorer, services) ends before the display goes.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  # -displayfd: Xvfb picks a free display number and writes it once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$root/display" 2>"$root/xvfb.log" &
  xvfb_pid=$!
  tries=0
  while [ ! -s "$root/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "with_wine.sh: Xvfb did not start:" >&2
      cat "$root/xvfb.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  DISPLAY=":$(head -n 1 "$root/display")"
  export DISPLAY
fi

if [ ! -f "$prefix/.tolva-ready" ]; then
  echo "with_wine.sh: creating the Wine prefix $prefix" >&2
  rm -rf "$prefix"
  "$wine" wineboot --init >"$root/wineboot.log" 2>&1 || {
    cat "$root/wineboot.log" >&2
    exit 1
  }
  wineserver -w
  touch "$prefix/.tolva-ready"
fi

status=0
"$wine" "$@" || status=$?
exit "$status"
