#!/bin/sh
# Runs a command against a private Xvfb server on a free display number, with HOME and
# the XDG folders in a temporary folder, then stops the server. Exits with the
# command's status.
#   usage: with_xvfb.sh COMMAND [ARGUMENTS...]
set -eu

root=$(mktemp -d /tmp/tolva-xvfb-XXXXXX)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# -displayfd: Xvfb picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$root/display" 2>"$root/xvfb.log" &
xvfb_pid=$!
tries=0
while [ ! -s "$root/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with_xvfb.sh: Xvfb did not start:" >&2
    cat "$root/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done

mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
status=0
env DISPLAY=":$(head -n 1 "$root/display")" \
  HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
  NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-session-bus" \
  "$@" || status=$?
exit "$status"
