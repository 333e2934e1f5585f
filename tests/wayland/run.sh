#!/usr/bin/env bash
# Wayland end-to-end suite: the real binary in a headless sway session with the real
# xdg-desktop-portal and its wlroots backend, driven over WebDriver. Usage:
#   tests/wayland/run.sh [test files...]   (default: tests/wayland/*.test.mjs)
# sway refuses to run as root, so the session runs as a throwaway user made here and
# removed afterwards. ZENLARK_E2E_KEEP=1 keeps the temp root (sway, portal and app logs).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)

log() { printf '[wayland] %s\n' "$*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
  log "needs root (to make the session's throwaway user)"
  exit 1
fi
for tool in sway swaymsg grim pipewire WebKitWebDriver runuser useradd; do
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
chown -R "$USER_NAME" "$ROOT"
chmod 755 "$ROOT"

if [ $# -eq 0 ]; then set -- "$HERE"/*.test.mjs; fi
files=()
for f in "$@"; do files+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done

set +e
runuser -u "$USER_NAME" -- env -i PATH="$PATH" HOME="$ROOT/home" ZENLARK_WL_ROOT="$ROOT" \
  ZENLARK_BIN="${ZENLARK_BIN:-$REPO/build/host/zenlark}" SPDLOG_LEVEL="${ZL_LOG_LEVEL:-info}" \
  dbus-run-session -- bash "$HERE/session.sh" "$REPO" "${files[@]}"
status=$?
set -e
exit "$status"
