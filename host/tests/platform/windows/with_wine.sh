#!/bin/sh
# Runs a Windows program under wine64 in the build's own Wine prefix. Exits with the
# program's status.
#   usage: with_wine.sh [--prefix DIR] PROGRAM.exe [ARGUMENTS...]
# The prefix (default: TOLVA_WINE_PREFIX, else build/windows/wine) is created on first use.
# Without a DISPLAY the run gets a private Xvfb server. Runs in one prefix take turns: the
# windows, the tray and the shortcuts of one program are never seen by another, and no run
# loses its display to an earlier run's server going away. A minute after the last run, the
# prefix's Wine processes and its Xvfb end by themselves.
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
# A crash ends the program instead of waiting in the debugger.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree,mshtml=;winedbg.exe=d"

# One run at a time per prefix; the lock goes with this shell's descriptor 9.
exec 9>"$prefix.lock"
flock 9

# The prefix's Wine server stays up for a minute after its last program: starting it
# (with Wine's services) takes far longer than a test. Its programs keep their display, so
# without a DISPLAY the prefix has one Xvfb of its own that ends (-terminate) once its last
# client (the Wine desktop, or this run's keep-alive client) has gone.
keepalive=
xvfb_log=$prefix.xvfb.log
cleanup() {
  if [ -n "$keepalive" ]; then
    kill "$keepalive" 2>/dev/null || true
    wait "$keepalive" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# hold_display DISPLAY: a client connected to the display for the whole run.
hold_display() {
  keepalive=
  DISPLAY=$1 xprop -root -spy </dev/null >/dev/null 2>&1 9>&- &
  keepalive=$!
  DISPLAY=$1 xdpyinfo >/dev/null 2>&1 && kill -0 "$keepalive" 2>/dev/null
}

if [ -z "${DISPLAY:-}" ]; then
  display=$(cat "$prefix.display" 2>/dev/null || true)
  if [ -z "$display" ] || ! hold_display "$display"; then
    cleanup
    # -displayfd: Xvfb picks a free display number and writes it once it accepts clients.
    rm -f "$prefix.display"
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -terminate 3>"$prefix.display" \
      </dev/null >/dev/null 2>"$xvfb_log" 9>&- &
    tries=0
    while [ ! -s "$prefix.display" ]; do
      tries=$((tries + 1))
      if [ "$tries" -gt 200 ]; then
        echo "with_wine.sh: Xvfb did not start:" >&2
        cat "$xvfb_log" >&2
        exit 1
      fi
      sleep 0.05
    done
    display=":$(head -n 1 "$prefix.display")"
    echo "$display" >"$prefix.display"
    hold_display "$display" || {
      echo "with_wine.sh: cannot hold the display $display" >&2
      exit 1
    }
  fi
  DISPLAY=$display
  export DISPLAY
fi

if [ ! -f "$prefix/.tolva-ready" ]; then
  echo "with_wine.sh: creating the Wine prefix $prefix" >&2
  rm -rf "$prefix"
  "$wine" wineboot --init </dev/null >"$prefix.wineboot.log" 2>&1 9>&- || {
    cat "$prefix.wineboot.log" >&2
    exit 1
  }
  touch "$prefix/.tolva-ready"
fi
# The server and Wine's services started here, apart from the program: they outlive it and
# must not hold its output (a test runner waits for that to close) nor the lock.
# wineserver fails when the prefix's server is already up.
if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
fi

status=0
"$wine" "$@" 9>&- || status=$?
exit "$status"
