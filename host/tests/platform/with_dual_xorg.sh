#!/bin/sh
# Runs a command against a private Xorg server (dummy driver) with two 1920x1080
# monitors side by side, left at (0,0) and right at (1920,0), with HOME and the XDG
# folders in a temporary folder, then stops the server. Exits with the command's
# status. Needs root (Xorg opens a virtual terminal device). The command also gets
# TOLVA_TEST_MONITORS: the layout as `xrandr --listmonitors` reports it, "WxH+X+Y"
# per monitor, space-separated, in XRandR's order.
#   usage: with_dual_xorg.sh COMMAND [ARGUMENTS...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=dual_xorg.sh
. "$here/dual_xorg.sh"

root=$(mktemp -d /tmp/tolva-xorg-XXXXXX)
cleanup() {
  dual_xorg_stop
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

dual_xorg_start "$root" || exit 1

mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
monitors=$(dual_xorg_monitors | tr '\n' ' ')
status=0
env DISPLAY="$DUAL_XORG_DISPLAY" TOLVA_TEST_MONITORS="${monitors% }" \
  HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
  NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$root/no-session-bus" \
  "$@" || status=$?
exit "$status"
