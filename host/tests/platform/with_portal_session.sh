#!/bin/sh
# Runs a command on a private D-Bus session bus with the desktop portal in one of three
# set-ups, with HOME and the XDG folders in a temporary folder. Exits with its status.
#   usage: with_portal_session.sh MODE COMMAND [ARGUMENTS...]
#   kde           a headless KDE Plasma Wayland session: kwin_wayland --virtual, with
#                 xdg-desktop-portal and its KDE backend (GlobalShortcuts). kwin will not
#                 run as root, so the session and COMMAND run as the user tolva-portal
#                 (created when missing); needs root. That user may not be able to enter
#                 the checkout or the build folder, so the session's script and COMMAND
#                 (when it is a path) run from copies in the temporary folder.
#   no-shortcuts  xdg-desktop-portal whose backends offer no GlobalShortcuts (wlroots').
#   none          a session bus on which no portal can start.
set -eu

mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d /tmp/tolva-portal-XXXXXX)
# Services the bus started can outlive it and still write into the folder (kglobalaccel
# saves its shortcuts as it exits): what carries the session's runtime folder in its
# environment is stopped before the folder is removed.
stop_leftovers() {
  for signal in TERM TERM KILL; do
    pids=
    for environ in /proc/[0-9]*/environ; do
      grep -qzxF "XDG_RUNTIME_DIR=$root/runtime" "$environ" 2>/dev/null || continue
      pid=${environ#/proc/}
      pids="$pids ${pid%/environ}"
    done
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -s "$signal" $pids 2>/dev/null || true
    sleep 0.3
  done
}
# The document portal may still have its folder mounted under the runtime folder.
trap 'stop_leftovers; fusermount -uz "$root/runtime/doc" 2>/dev/null || true; rm -rf "$root" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/portals"
chmod 700 "$root/runtime"
session_env() {
  env HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" \
    XDG_RUNTIME_DIR="$root/runtime" GSETTINGS_BACKEND=memory GIO_USE_VFS=local NO_AT_BRIDGE=1 "$@"
}

status=0
case "$mode" in
  kde)
    user=tolva-portal
    id -u "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
    # Debian's kwin_wayland carries a file capability that a container refuses to exec;
    # a plain copy runs.
    cp /usr/bin/kwin_wayland "$root/kwin_wayland"
    mkdir "$root/bin"
    cp "$here/kde_session.sh" "$root/bin/"
    case "$1" in
      */*)
        cp "$1" "$root/bin/"
        command=$root/bin/$(basename "$1")
        shift
        set -- "$command" "$@"
        ;;
    esac
    chmod 755 "$root"
    chown -R "$user" "$root"
    cd "$root/home"
    runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$root/home" XDG_CONFIG_HOME="$root/config" \
      XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
      XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 \
      KWIN="$root/kwin_wayland" dbus-run-session -- "$root/bin/kde_session.sh" "$@" || status=$?
    ;;
  no-shortcuts)
    # The portal reads its backends from this folder instead of the installed ones.
    cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$root/portals/"
    session_env XDG_DESKTOP_PORTAL_DIR="$root/portals" XDG_CURRENT_DESKTOP=sway \
      dbus-run-session -- sh -c 'dbus-update-activation-environment XDG_DESKTOP_PORTAL_DIR XDG_CURRENT_DESKTOP && exec "$@"' \
      sh "$@" || status=$?
    ;;
  none)
    # A bus with no service folders: nothing can be started on demand.
    cat > "$root/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    session_env dbus-run-session --config-file="$root/bus.conf" -- "$@" || status=$?
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
exit "$status"
