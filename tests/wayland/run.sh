#!/usr/bin/env bash
# Wayland end-to-end suite: the real binary in a headless sway session with the real
# xdg-desktop-portal and its wlroots backend, driven over WebDriver. Usage:
#   tests/wayland/run.sh [test files...]   (default: tests/wayland/*.test.mjs)
# sway refuses to run as root, so the session runs as a throwaway user made here and
# removed afterwards. That user may not be able to enter the checkout (a home folder is
# 0700): what the session needs is copied into the temp root, and the checkout is hidden
# from the session, so a file read from it fails here wherever the checkout is.
# ZENLARK_E2E_KEEP=1 keeps the temp root (sway, portal and app logs).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)

log() { printf '[wayland] %s\n' "$*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
  log "needs root (to make the session's throwaway user)"
  exit 1
fi
for tool in sway swaymsg grim pipewire WebKitWebDriver runuser useradd unshare; do
  command -v "$tool" >/dev/null || { log "missing: $tool (see scripts/debian-packages.txt)"; exit 1; }
done
[ -x /usr/libexec/xdg-desktop-portal-wlr ] || { log "missing: xdg-desktop-portal-wlr"; exit 1; }

ROOT=$(mktemp -d /tmp/zenlark-wayland.XXXXXX)
USER_NAME="zlwl$$"
useradd --no-create-home --home-dir "$ROOT/home" --shell /bin/sh "$USER_NAME"
cleanup() {
  local status=$?
  # Whatever the session left running (all of it the throwaway user's) ends by pid.
  local pids
  pids=$(ps -u "$USER_NAME" -o pid= 2>/dev/null || true)
  # shellcheck disable=SC2086
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
  sleep 0.3
  userdel "$USER_NAME" 2>/dev/null || true
  if [ "${ZENLARK_E2E_KEEP:-}" = 1 ]; then log "kept $ROOT"; else rm -rf "$ROOT"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$ROOT/home" "$ROOT/runtime"
chmod 700 "$ROOT/runtime"

# The session's files, laid out as in the checkout (the test helpers find the repository
# from where they lie).
COPY=$ROOT/repo
copy_in() {  # copy_in SOURCE PATH_IN_THE_COPY
  mkdir -p "$(dirname "$COPY/$2")"
  cp -pR "$1" "$COPY/$2"
}
copy_in "$HERE/session.sh" tests/wayland/session.sh
copy_in "$HERE/fixtures" tests/wayland/fixtures
copy_in "$REPO/tests/e2e/lib" tests/e2e/lib
copy_in "$REPO/host/tests/platform/bare-session.conf" host/tests/platform/bare-session.conf
bin=${ZENLARK_BIN:-$REPO/build/host/zenlark}
[ -x "$bin" ] || { log "no app binary at $bin (build it first, or set ZENLARK_BIN)"; exit 1; }
copy_in "$bin" build/host/zenlark
watcher=$REPO/build/host/tests/fake_sni_watcher
if [ -x "$watcher" ]; then copy_in "$watcher" build/host/tests/fake_sni_watcher; fi

if [ $# -eq 0 ]; then set -- "$HERE"/*.test.mjs; fi
files=()
for f in "$@"; do
  path="$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"
  case "$path" in
    "$REPO"/*) ;;
    *) log "not a file of this checkout: $f"; exit 1 ;;
  esac
  copy_in "$path" "${path#"$REPO"/}"
  files+=("$COPY/${path#"$REPO"/}")
done

chown -R "$USER_NAME" "$ROOT"
chmod 755 "$ROOT"

set +e
# In a mount namespace of its own the checkout is an empty folder, and the session starts
# outside it.
cd "$ROOT"
unshare --mount --propagation private -- sh -c 'mount -t tmpfs -o ro,mode=0,size=4k zenlark-hidden "$1" && shift && exec "$@"' \
  sh "$REPO" runuser -u "$USER_NAME" -- env -i PATH="$PATH" HOME="$ROOT/home" ZENLARK_WL_ROOT="$ROOT" \
  ZENLARK_BIN="$COPY/build/host/zenlark" SPDLOG_LEVEL="${ZL_LOG_LEVEL:-info}" \
  dbus-run-session -- bash "$COPY/tests/wayland/session.sh" "$COPY" "${files[@]}"
status=$?
set -e
exit "$status"
