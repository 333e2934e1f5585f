#!/usr/bin/env bash
# The inside of tests/wayland/run.sh, as the throwaway user on a fresh D-Bus session:
# headless sway with two outputs, PipeWire (the wlroots portal backend will not start
# without it), the portal's environment, then the test files.
#   session.sh REPO TEST_FILE...
set -euo pipefail

REPO=$1
shift
ROOT=$ZENLARK_WL_ROOT
log() { printf '[wayland] %s\n' "$*" >&2; }

export XDG_RUNTIME_DIR="$ROOT/runtime"
export XDG_CONFIG_HOME="$ROOT/config" XDG_DATA_HOME="$ROOT/data" XDG_CACHE_HOME="$ROOT/cache"
# The apps' logs and profiles go under the root too (kept with ZENLARK_E2E_KEEP=1).
export ZENLARK_E2E_ROOT="$ROOT/e2e"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$ROOT/logs" "$ZENLARK_E2E_ROOT"
export NO_AT_BRIDGE=1
export XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=2

# Two outputs: HEADLESS-1 at scale 1, HEADLESS-2 right of it at scale 2, each with a
# background of its own. No XWayland: the app must run as a native Wayland client.
cat >"$ROOT/sway.config" <<EOF
xwayland disable
default_border none
focus_follows_mouse no
output HEADLESS-1 resolution 1280x720 position 0 0 scale 1 bg "$REPO/tests/wayland/fixtures/stripes-warm.png" tile
output HEADLESS-2 resolution 1280x720 position 1280 0 scale 2 bg "$REPO/tests/wayland/fixtures/stripes-cool.png" tile
EOF

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all EXIT

sway -c "$ROOT/sway.config" >"$ROOT/logs/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  socket=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'wayland-*' ! -name '*.lock' -printf '%f\n' | head -n1)
  ipc=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'sway-ipc.*' | head -n1)
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  sleep 0.1
done
if [ -z "${socket:-}" ] || [ -z "${ipc:-}" ]; then
  log "sway did not start:"; cat "$ROOT/logs/sway.log" >&2; exit 1
fi
export WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc
unset DISPLAY
swaymsg -t get_outputs >/dev/null

pipewire >"$ROOT/logs/pipewire.log" 2>&1 &
pids+=($!)
# The portal and its backend are started by the bus on first use, with this environment.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_RUNTIME_DIR XDG_SESSION_TYPE SWAYSOCK

cd "$REPO"
set +e
node --test --test-concurrency=1 "$@"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  log "sway log tail:"; tail -n 20 "$ROOT/logs/sway.log" >&2
fi
exit "$status"
