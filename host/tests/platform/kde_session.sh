#!/bin/sh
# Inside with_portal_session.sh kde, on the session's bus as its user: starts kwin on a
# virtual output, lets the portal and KDE's shortcut daemon come up, runs the command and
# stops kwin. Exits with the command's status.
set -eu

# The test's keyboard uses kwin's fake input, which kwin otherwise grants only to
# programs whose desktop entry asks for it.
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$KWIN" --virtual --no-lockscreen --width 1280 --height 800 --socket wayland-tolva >"$XDG_RUNTIME_DIR/kwin.log" 2>&1 &
kwin=$!
trap 'kill "$kwin" 2>/dev/null || true' EXIT

tries=0
while [ ! -S "$XDG_RUNTIME_DIR/wayland-tolva" ]; do
  if ! kill -0 "$kwin" 2>/dev/null || [ "$tries" -ge 600 ]; then
    echo "kwin_wayland did not start:" >&2
    cat "$XDG_RUNTIME_DIR/kwin.log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
export WAYLAND_DISPLAY=wayland-tolva
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_RUNTIME_DIR KDE_FULL_SESSION XDG_SESSION_TYPE
gdbus wait --session --timeout 60 org.kde.kglobalaccel
# Starts the portal with its backends; the first start takes seconds.
gdbus call --session --timeout 60 --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
  --method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.GlobalShortcuts version >/dev/null

status=0
"$@" || status=$?
exit "$status"
