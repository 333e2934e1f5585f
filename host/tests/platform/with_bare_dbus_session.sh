#!/bin/sh
# Like with_dbus_session.sh, on a session bus that activates no installed services.
#   usage: with_bare_dbus_session.sh COMMAND [ARGUMENTS...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d /tmp/tolva-dbus-XXXXXX)
trap 'rm -rf "$root"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
status=0
env HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" \
  GSETTINGS_BACKEND=memory GIO_USE_VFS=local NO_AT_BRIDGE=1 \
  dbus-run-session --config-file="$here/bare-session.conf" -- "$@" || status=$?
exit "$status"
