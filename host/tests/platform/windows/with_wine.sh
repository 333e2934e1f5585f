#!/bin/sh
# Runs a Windows program under wine64 in the build's own Wine prefix. Exits with the
# program's status.
#   usage: with_wine.sh [--prefix DIR] PROGRAM.exe [ARGUMENTS...]
#          with_wine.sh [--prefix DIR] --start   readies the display, the prefix and its server
#          with_wine.sh [--prefix DIR] --stop    ends the prefix's programs, server and display
# The prefix (default: TOLVA_WINE_PREFIX, else build/windows/wine) is created on first use.
# Runs in one prefix take turns: the windows, the tray and the shortcuts of one program are
# never seen by another. The prefix's Wine server stays up for a minute after its last
# program (starting it, with Wine's services, takes far longer than a test). Without a
# DISPLAY the prefix has one private Xvfb, which lives exactly as long as that server: it
# ends once the server has ended and no run has started since, or at --stop.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix=${TOLVA_WINE_PREFIX:-$here/../../../../build/windows/wine}
if [ "${1:-}" = "--prefix" ]; then
  prefix=$2
  shift 2
fi
if [ "$#" -eq 0 ]; then
  echo "usage: with_wine.sh [--prefix DIR] PROGRAM.exe [ARGUMENTS...] | --start | --stop" >&2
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
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts: nothing here needs .NET or the HTML engine.
# A crash ends the program instead of waiting in the debugger.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree,mshtml=;winedbg.exe=d"
# Wine's device drivers ask for a D-Bus session bus. Without an address libdbus would start
# one (dbus-launch) tied to the display, which it keeps open for good: there is none here.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session-bus

# Files beside the prefix:
#   .lock          held by each run for its whole length, by --stop, and by the display's
#                  keeper while it ends the display
#   .procs.lock    each run's shared lock on it goes to everything the run starts (the
#                  program, Wine's server and services, the display): while any of them
#                  lives, no one gets it whole
#   .runs          counts the runs, so that the keeper can tell whether one came since
#   .display       the display's name, and .keeper the keeper's process group: both valid
#                  while .display.lock is held
#   .display.lock  held by the keeper and its Xvfb for as long as either lives
xvfb_log=$prefix.xvfb.log
procs_lock=$prefix.procs.lock

# The keeper (run detached by the run that finds no display): starts Xvfb, passes its name
# on through standard output, then waits for the prefix's server to end with no run
# started since, and ends the display.
if [ "$1" = "--keep-display" ]; then
  exec 9>"$prefix.lock" 8>"$prefix.display.lock"
  fifo=$prefix.display.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  # Xvfb shares the lock's descriptor and ends with this shell however the shell ends. It
  # writes its display number once it accepts clients, or closes the pipe when it fails.
  setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" \
    </dev/null >/dev/null 9>&- &
  xvfb=$!
  number=
  read -r number <"$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || exit 1
  echo ":$number" >"$prefix.display"
  echo "$$" >"$prefix.keeper"  # setsid made this shell its group's leader
  flock -n 8 || exit 1
  echo ":$number"
  exec >/dev/null
  while :; do
    flock 9
    runs=$(cat "$prefix.runs" 2>/dev/null || true)
    flock -u 9
    wineserver -w 9>&- 8>&- || true  # returns at once when no server is up
    flock 9
    [ "$(cat "$prefix.runs" 2>/dev/null || true)" != "$runs" ] || break
    flock -u 9
  done
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$prefix.display" "$prefix.keeper"
  exec 8>&-
  exit 0
fi

exec 9>"$prefix.lock"
flock 9

# --stop, once no run is in progress (and none starts until it is done): the server ends
# its programs, the keeper's group (the keeper, its Xvfb and helpers) ends, then whatever
# else the runs started is killed; --stop returns once all of it is gone.
if [ "$1" = "--stop" ]; then
  if [ -d "$prefix" ]; then
    wineserver -k 9>&- 2>/dev/null || true
    wineserver -w 9>&- 2>/dev/null || true
  fi
  if ! flock -n "$prefix.display.lock" true; then
    kill -TERM "-$(cat "$prefix.keeper")" 2>/dev/null || true
    flock "$prefix.display.lock" true
  fi
  pattern=$(printf '%s\n' "$procs_lock" | sed 's/[][*?\\]/\\&/g')
  find /proc/[0-9]*/fd -maxdepth 1 -lname "$pattern" 2>/dev/null | cut -d/ -f3 | sort -u |
    while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done
  flock "$procs_lock" true
  rm -f "$prefix.display" "$prefix.keeper"
  exit 0
fi

exec 7>"$procs_lock"
flock -s 7

runs=$(cat "$prefix.runs" 2>/dev/null || true)
echo $((${runs:-0} + 1)) >"$prefix.runs"

if [ -z "${DISPLAY:-}" ]; then
  if flock -n "$prefix.display.lock" true; then
    display=$(setsid -f /bin/sh "$here/with_wine.sh" --prefix "$prefix" --keep-display \
      </dev/null 2>"$xvfb_log" 9>&-) || true
    if [ -z "$display" ]; then
      echo "with_wine.sh: Xvfb did not start:" >&2
      cat "$xvfb_log" >&2
      exit 1
    fi
  else
    display=$(cat "$prefix.display")
  fi
  DISPLAY=$display
  export DISPLAY
fi

# The server and Wine's services started here, apart from the program: they outlive it and
# must not hold its output (a test runner waits for that to close) nor the lock. The
# prefix's own server comes first, or Wine would start one that ends with the program.
if [ ! -f "$prefix/.tolva-ready" ]; then
  echo "with_wine.sh: creating the Wine prefix $prefix" >&2
  if [ -d "$prefix" ]; then  # a creation cut short may have left its server up
    wineserver -k 9>&- 2>/dev/null || true
    wineserver -w 9>&- 2>/dev/null || true
  fi
  rm -rf "$prefix"
  mkdir "$prefix"
  wineserver -p60 </dev/null >/dev/null 2>&1 9>&-
  "$wine" wineboot --init </dev/null >"$prefix.wineboot.log" 2>&1 9>&- || {
    cat "$prefix.wineboot.log" >&2
    exit 1
  }
  touch "$prefix/.tolva-ready"
elif wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then  # fails when the server is up
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
fi

[ "$1" != "--start" ] || exit 0
status=0
"$wine" "$@" 9>&- || status=$?
exit "$status"
