#!/bin/sh
# Runs a command in a private D-Bus session that has its own gnome-keyring (secrets
# component only) with an unlocked login keyring as the default collection, HOME and
# the XDG folders in a temporary folder. Stops the keyring and the bus afterwards.
# Exits with the command's status.
#   usage: with_secret_service.sh COMMAND [ARGUMENTS...]
set -eu

if [ "${TOLVA_IN_SECRET_SESSION:-}" != 1 ]; then
  root=$(mktemp -d /tmp/tolva-keyring-XXXXXX)
  trap 'rm -rf "$root"' EXIT
  trap 'exit 130' INT TERM
  mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
  chmod 700 "$root/runtime"
  status=0
  env HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
    GSETTINGS_BACKEND=memory GIO_USE_VFS=local NO_AT_BRIDGE=1 TOLVA_IN_SECRET_SESSION=1 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the session bus. The keyring runs in the foreground so that we own its pid.
printf '%s' tolva-test-password >"$XDG_RUNTIME_DIR/password"
gnome-keyring-daemon --foreground --unlock --components=secrets \
  <"$XDG_RUNTIME_DIR/password" >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
keyring_pid=$!
trap 'kill "$keyring_pid" 2>/dev/null || true; wait "$keyring_pid" 2>/dev/null || true' EXIT

locked=
tries=0
while :; do
  # Ask the bus first: a call to an unowned name would start a second, locked keyring.
  owned=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null) || owned=
  locked=
  # "(<false>,)" once the default collection exists and is unlocked.
  [ "$owned" = "(true,)" ] && locked=$(gdbus call --session --dest org.freedesktop.secrets \
    --object-path /org/freedesktop/secrets/aliases/default \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null) || locked=
  [ "$locked" = "(<false>,)" ] && break
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "with_secret_service.sh: no unlocked default keyring (Locked: ${locked:-unknown})" >&2
    cat "$XDG_RUNTIME_DIR/keyring.log" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
