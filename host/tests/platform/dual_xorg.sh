# shellcheck shell=sh
# A private Xorg server with the dummy driver and two monitors side by side, each
# 1920x1080: left at (0,0), right at (1920,0). Unlike Xvfb's --setmonitor, both are
# real RandR outputs, so GDK sees them too. Sourced (POSIX sh); needs root.
#
#   dual_xorg_start DIR   writes the configuration and log into DIR, starts the server
#                         on a free display and lays out the monitors; sets
#                         DUAL_XORG_PID and DUAL_XORG_DISPLAY (":N"). Returns non-zero,
#                         with the server stopped, when anything went wrong.
#   dual_xorg_stop        stops the server started above.

DUAL_XORG_PID=
DUAL_XORG_DISPLAY=

dual_xorg_log() { printf 'dual_xorg: %s\n' "$*" >&2; }

# Running and not a zombie (an exited child stays one until it is waited for).
dual_xorg_alive() {
  dual_xorg_stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  dual_xorg_stat=${dual_xorg_stat##*) }
  [ "${dual_xorg_stat%% *}" != Z ]
}

dual_xorg_write_config() {
  # AutoAddDevices off: no udev input devices; XTEST's virtual pointer and keyboard
  # are all the tests use. No screen saver or DPMS, so the screen never blanks.
  cat >"$1/xorg.conf" <<'EOF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
  Option "StandbyTime" "0"
  Option "SuspendTime" "0"
  Option "OffTime" "0"
EndSection

Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection

Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection

Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 2160
  EndSubSection
EndSection
EOF
  mkdir -p "$1/xorg.conf.d"
}

# "WxH+X+Y" of every monitor XRandR lists, one a line, in its order.
dual_xorg_monitors() {
  DISPLAY=$DUAL_XORG_DISPLAY xrandr --listmonitors |
    sed -n 's|^ *[0-9][0-9]*: [^ ]* \([0-9][0-9]*\)/[0-9]*x\([0-9][0-9]*\)/[0-9]*+\([0-9-][0-9]*\)+\([0-9-][0-9]*\) .*|\1x\2+\3+\4|p'
}

dual_xorg_start() {
  dual_xorg_dir=$1
  dual_xorg_write_config "$dual_xorg_dir"
  : >"$dual_xorg_dir/display"
  # -sharevts: never activate a virtual terminal, so servers started side by side (or
  # anyone else's) cannot switch this one's screen away. -displayfd picks a free display
  # and reports it once clients can connect.
  Xorg -displayfd 3 -config "$dual_xorg_dir/xorg.conf" -configdir "$dual_xorg_dir/xorg.conf.d" \
    -logfile "$dual_xorg_dir/xorg.log" -nolisten tcp -noreset -sharevts -novtswitch -s 0 -dpms \
    3>"$dual_xorg_dir/display" </dev/null >"$dual_xorg_dir/xorg.out" 2>&1 &
  DUAL_XORG_PID=$!
  dual_xorg_tries=0
  while [ ! -s "$dual_xorg_dir/display" ]; do
    dual_xorg_tries=$((dual_xorg_tries + 1))
    if [ "$dual_xorg_tries" -gt 200 ] || ! dual_xorg_alive "$DUAL_XORG_PID"; then
      dual_xorg_log "Xorg did not start:"
      tail -n 30 "$dual_xorg_dir/xorg.log" >&2 2>/dev/null || cat "$dual_xorg_dir/xorg.out" >&2
      dual_xorg_stop
      return 1
    fi
    sleep 0.05
  done
  DUAL_XORG_DISPLAY=":$(head -n 1 "$dual_xorg_dir/display" | tr -d '[:space:]')"

  if ! DISPLAY=$DUAL_XORG_DISPLAY xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 ||
    ! DISPLAY=$DUAL_XORG_DISPLAY xrandr --addmode DUMMY1 1920x1080 ||
    ! DISPLAY=$DUAL_XORG_DISPLAY xrandr --output DUMMY1 --mode 1920x1080 --right-of DUMMY0; then
    dual_xorg_log "xrandr could not lay out the monitors"
    dual_xorg_stop
    return 1
  fi
  dual_xorg_layout=$(dual_xorg_monitors | tr '\n' ' ')
  if [ "$dual_xorg_layout" != "1920x1080+0+0 1920x1080+1920+0 " ]; then
    dual_xorg_log "unexpected monitor layout: '$dual_xorg_layout'"
    DISPLAY=$DUAL_XORG_DISPLAY xrandr --listmonitors >&2
    dual_xorg_stop
    return 1
  fi
}

dual_xorg_stop() {
  [ -n "$DUAL_XORG_PID" ] || return 0
  if kill "$DUAL_XORG_PID" 2>/dev/null; then
    dual_xorg_tries=0
    while dual_xorg_alive "$DUAL_XORG_PID" && [ "$dual_xorg_tries" -lt 60 ]; do
      dual_xorg_tries=$((dual_xorg_tries + 1))
      sleep 0.05
    done
    kill -KILL "$DUAL_XORG_PID" 2>/dev/null || true
  fi
  # Reaps it when it is our child; a no-op when another shell started it.
  wait "$DUAL_XORG_PID" 2>/dev/null || true
  DUAL_XORG_PID=
  DUAL_XORG_DISPLAY=
}
