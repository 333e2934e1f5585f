#!/bin/sh
# Runs a command on a private D-Bus session bus, with HOME and the XDG folders in a
# temporary folder; the bus ends with the command. Exits with the command's status.
#   usage: with_dbus_session.sh COMMAND [ARGUMENTS...]
set -eu

root=$(mktemp -d /tmp/tolva-dbus-XXXXXX)
trap 'rm -rf "$root"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
status=0
env HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
  GSETTINGS_BACKEND=memory GIO_USE_VFS=local NO_AT_BRIDGE=1 \
  dbus-run-session -- "$@" || status=$?
exit "$status"
