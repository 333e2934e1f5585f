# shellcheck shell=bash
# Hermetic desktop session for end-to-end tests and benchmarks. Sourced (bash).
#
#   zl_enter_session "$@"    all of the below: re-runs the calling script inside a new
#                            D-Bus session with keyring, Xvfb and openbox, and cleans
#                            up after it; returns only in the re-run copy
#   zl_env_init              temp root + HOME/XDG_* inside it; exports ZENLARK_E2E_ROOT
#   zl_env_sweep             kill every process that still carries this root's marker
#   zl_env_remove_root       delete the temp root
# Inside `dbus-run-session`:
#   zl_env_unlock_keyring    gnome-keyring with an unlocked login collection (checked)
#   zl_env_start_display     Xvfb on a free display + openbox; exports DISPLAY. Screen
#                            geometry from $ZL_SCREEN (WxHxDEPTH, default 1920x1080x24)
#   zl_env_stop_display      stop openbox and Xvfb
#
# Every process started under the root inherits ZENLARK_E2E_ROOT=<root>; the sweep
# finds leftovers (daemons that detached, app helpers orphaned by a crash) by that
# exact value, so it never touches anything another run or user started.

zl_log() { printf '[e2e-env] %s\n' "$*" >&2; }

zl_env_init() {
  ZL_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/zenlark-e2e.XXXXXX")
  mkdir -p "$ZL_ROOT/home" "$ZL_ROOT/config" "$ZL_ROOT/data" "$ZL_ROOT/cache" "$ZL_ROOT/runtime"
  chmod 700 "$ZL_ROOT/runtime"
  export ZENLARK_E2E_ROOT="$ZL_ROOT"
  export HOME="$ZL_ROOT/home"
  export XDG_CONFIG_HOME="$ZL_ROOT/config"
  export XDG_DATA_HOME="$ZL_ROOT/data"
  export XDG_CACHE_HOME="$ZL_ROOT/cache"
  export XDG_RUNTIME_DIR="$ZL_ROOT/runtime"
  export NO_AT_BRIDGE=1
  export GDK_BACKEND=x11
  # Nothing from the caller's desktop may leak in.
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER XAUTHORITY \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK SPDLOG_LEVEL SSL_CERT_FILE SSL_CERT_DIR
  # The app's log level for a run, asked for on purpose (e.g. ZL_LOG_LEVEL=debug).
  if [ -n "${ZL_LOG_LEVEL:-}" ]; then export SPDLOG_LEVEL="$ZL_LOG_LEVEL"; fi
}

# Leftovers are found by the marker in their environment, read with bash builtins so
# the sweep does not spawn marked helpers of its own.
zl_env_sweep() {
  local root=${ZL_ROOT:-} pid entry attempt
  [ -n "$root" ] || return 0
  export -n ZENLARK_E2E_ROOT  # our own `sleep`s must not match
  local marker="ZENLARK_E2E_ROOT=$root"
  for attempt in TERM TERM KILL; do
    local found=()
    for entry in /proc/[0-9]*; do
      pid=${entry#/proc/}
      [ "$pid" = "$$" ] && continue
      [ "$pid" = "${BASHPID:-$$}" ] && continue
      local vars=()
      { mapfile -d '' vars <"$entry/environ"; } 2>/dev/null || continue
      local v
      for v in "${vars[@]}"; do
        if [ "$v" = "$marker" ]; then found+=("$pid"); break; fi
      done
    done
    [ ${#found[@]} -eq 0 ] && return 0
    [ "$attempt" = KILL ] && zl_log "killing leftovers: ${found[*]}"
    kill -s "$attempt" "${found[@]}" 2>/dev/null
    sleep 0.5
  done
}

zl_env_remove_root() {
  [ -n "${ZL_ROOT:-}" ] && [ -d "$ZL_ROOT" ] && rm -rf "$ZL_ROOT"
  return 0
}

zl_env_unlock_keyring() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    zl_log "no D-Bus session bus (run inside dbus-run-session)"
    return 1
  fi
  printf 'zenlark-e2e' | gnome-keyring-daemon --unlock --components=secrets >"$ZL_ROOT/keyring.out" 2>&1 || {
    zl_log "gnome-keyring-daemon failed:"; cat "$ZL_ROOT/keyring.out" >&2; return 1
  }
  # Wait for the bus name, or the probe below would get a second, bus-activated daemon.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.05
  done
  # A locked or half-started keyring makes lookups return nothing without an error,
  # so prove a round trip before anyone relies on it.
  local probe="probe-$$-$RANDOM" got
  if ! printf '%s' "$probe" | secret-tool store --label='zenlark e2e probe' zenlark-e2e probe probe-attr keyring 2>"$ZL_ROOT/keyring.err"; then
    zl_log "keyring is not usable: store failed:"; cat "$ZL_ROOT/keyring.err" >&2; return 1
  fi
  got=$(secret-tool lookup zenlark-e2e probe probe-attr keyring 2>>"$ZL_ROOT/keyring.err") || true
  secret-tool clear zenlark-e2e probe probe-attr keyring 2>/dev/null || true
  if [ "$got" != "$probe" ]; then
    zl_log "keyring is locked or broken: stored '$probe', looked up '$got'"
    cat "$ZL_ROOT/keyring.err" >&2
    return 1
  fi
}

zl_env_start_display() {
  local fdfile="$ZL_ROOT/xvfb.display"
  : >"$fdfile"
  Xvfb -displayfd 3 -screen 0 "${ZL_SCREEN:-1920x1080x24}" -nolisten tcp -noreset 3>"$fdfile" \
    >"$ZL_ROOT/xvfb.log" 2>&1 &
  ZL_XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$fdfile" ] && break
    kill -0 "$ZL_XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$fdfile" ]; then
    zl_log "Xvfb did not start:"; cat "$ZL_ROOT/xvfb.log" >&2; return 1
  fi
  DISPLAY=":$(tr -d '[:space:]' <"$fdfile")"
  export DISPLAY

  openbox --sm-disable >"$ZL_ROOT/openbox.log" 2>&1 &
  ZL_OPENBOX_PID=$!
  local up=
  for _ in $(seq 100); do
    if wmctrl -m >/dev/null 2>&1; then up=1; break; fi
    kill -0 "$ZL_OPENBOX_PID" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$up" ]; then
    zl_log "openbox did not take over $DISPLAY:"; cat "$ZL_ROOT/openbox.log" >&2
    return 1
  fi
  # Services the bus starts on demand (desktop portals) need the display too.
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    dbus-update-activation-environment DISPLAY >/dev/null 2>&1 || true
  fi
}

# Alive and not a zombie.
zl_alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

zl_env_stop_display() {
  local pid
  # The window manager first, so it does not die of a lost display connection.
  for pid in ${ZL_OPENBOX_PID:-} ${ZL_XVFB_PID:-}; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 40); do zl_alive "$pid" || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  ZL_OPENBOX_PID='' ZL_XVFB_PID=''
}

zl_enter_session() {
  if [ -z "${ZL_IN_SESSION:-}" ]; then
    zl_env_init
    trap 'zl_env_sweep; if [ -n "${ZENLARK_E2E_KEEP:-}" ]; then zl_log "kept $ZL_ROOT"; else zl_env_remove_root; fi' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    set +e
    # The bus and the services it starts on demand log into the root, not the terminal.
    ZL_IN_SESSION=1 dbus-run-session -- bash "$0" "$@" 3>&2 2>>"$ZL_ROOT/session-bus.log"
    exit $?
  fi
  exec 2>&3 3>&-
  unset ZL_IN_SESSION
  ZL_ROOT=$ZENLARK_E2E_ROOT
  trap 'zl_env_stop_display' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  zl_env_unlock_keyring || exit 1
  zl_env_start_display || exit 1
  zl_log "DISPLAY=$DISPLAY root=$ZL_ROOT"
}
