#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root and starts the installed app
# there: builds the .deb with CPack, makes the root with debootstrap (minbase; cached
# under build/install-test, keyed by what it was made from), runs
# `apt-get install ./zenlark_*.deb` inside it, checks the installed files, then drives
# the installed /usr/bin/zenlark in an Xvfb through WebKitWebDriver.
# Usage: tests/install/run.sh  (as root: debootstrap, chroot and mounts need it)
# ZENLARK_INSTALL_KEEP=1 keeps the work root (logs, profile) for a look afterwards.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
REPO=$(cd "$HERE/../.." && pwd -P)
BUILD_DIR=${ZENLARK_BUILD_DIR:-$REPO/build/host}
CACHE=$REPO/build/install-test
SUITE=bookworm
MIRROR=${ZENLARK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
SECURITY_MIRROR=${ZENLARK_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
# Only what the test itself drives the app with; the package brings the rest.
TEST_TOOLS=(webkit2gtk-driver dbus-daemon)

log() { printf '[install-test] %s\n' "$*" >&2; }
started=$(date +%s)

if [ "$(id -u)" -ne 0 ]; then
  log "needs root (debootstrap, chroot, mounts)"
  exit 1
fi
for tool in debootstrap cpack Xvfb node desktop-file-validate xprop xdotool python3; do
  command -v "$tool" >/dev/null || { log "missing tool: $tool"; exit 1; }
done
[ -x "$BUILD_DIR/zenlark" ] || { log "no built app in $BUILD_DIR (build it first)"; exit 1; }

# ---- the package --------------------------------------------------------------------
mkdir -p "$CACHE"
rm -f "$CACHE"/zenlark_*.deb
log "building the package"
(cd "$BUILD_DIR" && cpack --config CPackConfig.cmake -B "$CACHE/cpack" >"$CACHE/cpack.log" 2>&1) || {
  log "cpack failed:"; tail -30 "$CACHE/cpack.log" >&2; exit 1
}
mv "$CACHE"/cpack/zenlark_*.deb "$CACHE"/
DEB=$(ls "$CACHE"/zenlark_*.deb)
log "package: $(basename "$DEB") ($(du -h "$DEB" | cut -f1))"

# ---- the clean root ------------------------------------------------------------------
base_key=$(printf '%s\n' "$SUITE" minbase "$MIRROR" "$(dpkg-query -W -f='${Version}' debootstrap)" | sha256sum | cut -c1-16)
BASE=$CACHE/base-$base_key
if [ ! -d "$BASE" ]; then
  log "making a clean $SUITE root with debootstrap (cached as $(basename "$BASE"))"
  rm -rf "$BASE.tmp"
  # debootstrap cannot make a root whose path holds a space (it splits the path in its
  # shell code): it works in a folder of its own under /tmp, then the root moves here.
  strap=$(mktemp -d /tmp/zenlark-debootstrap.XXXXXX)
  debootstrap --variant=minbase "$SUITE" "$strap/root" "$MIRROR" >"$CACHE/debootstrap.log" 2>&1 || {
    log "debootstrap failed:"; tail -30 "$CACHE/debootstrap.log" >&2
    [ ! -f "$strap/root/debootstrap/debootstrap.log" ] || tail -10 "$strap/root/debootstrap/debootstrap.log" >&2
    rm -rf "$strap"; exit 1
  }
  mv "$strap/root" "$BASE.tmp"
  rm -rf "$strap"
  mv "$BASE.tmp" "$BASE"
fi

ROOT=$CACHE/root
MOUNTS=()
XVFB_PID=

# Processes whose root directory is the work root: only ones this run started. (A
# builtin test per process: forking readlink for each would take seconds under load.)
root_pids() {
  local entry
  for entry in /proc/[0-9]*; do
    [ "$entry/root" -ef "$ROOT" ] 2>/dev/null && echo "${entry#/proc/}"
  done
  return 0
}

cleanup() {
  local rc=$? pids signal mount
  set +e
  for signal in TERM TERM KILL; do
    pids=$(root_pids)
    [ -z "$pids" ] && break
    # shellcheck disable=SC2086
    kill -s "$signal" $pids 2>/dev/null
    sleep 0.5
  done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    mount=${MOUNTS[i]}
    umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || log "could not unmount $mount"
  done
  if mounted_under_root; then
    log "mounts remain under $ROOT; leaving it in place"
  elif [ -z "${ZENLARK_INSTALL_KEEP:-}" ]; then
    rm -rf "$ROOT"
  else
    log "kept $ROOT"
  fi
  log "finished in $(($(date +%s) - started)) s"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Whether anything is mounted at or under the work root. /proc/self/mounts writes a
# space, tab, newline or backslash in a path as \040, \011, \012 or \134.
mounted_under_root() {
  local path=$ROOT
  path=${path//\\/\\134}
  path=${path// /\\040}
  path=${path//$'\t'/\\011}
  path=${path//$'\n'/\\012}
  MOUNTED_ROOT=$path awk '$2 == ENVIRON["MOUNTED_ROOT"] || index($2, ENVIRON["MOUNTED_ROOT"] "/") == 1 { found = 1 }
    END { exit !found }' /proc/self/mounts
}

bind() {  # bind <source> <target inside the root> [ro]
  mkdir -p "$ROOT$2"
  mount --bind "$1" "$ROOT$2"
  MOUNTS+=("$ROOT$2")
  if [ "${3:-}" = ro ]; then mount -o remount,bind,ro "$ROOT$2"; fi
}

if mounted_under_root; then
  log "a previous run left mounts under $ROOT; unmount them first"; exit 1
fi
rm -rf "$ROOT"
mkdir -p "$ROOT"
# The work root lives in memory (gone with its unmount) unless it is to be kept.
if [ -z "${ZENLARK_INSTALL_KEEP:-}" ]; then
  mount -t tmpfs -o size=4g,mode=755 tmpfs "$ROOT"
  MOUNTS+=("$ROOT")
fi
cp -a "$BASE/." "$ROOT/"

bind /proc /proc
bind /sys /sys ro
bind /dev /dev
mkdir -p "$ROOT/dev/shm" && mount -t tmpfs -o mode=1777 tmpfs "$ROOT/dev/shm" && MOUNTS+=("$ROOT/dev/shm")
mkdir -p "$CACHE/apt-archives/partial"
bind "$CACHE/apt-archives" /var/cache/apt/archives
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
# As an installed Debian 12 has it: the release with its updates and security updates.
cat >"$ROOT/etc/apt/sources.list" <<SOURCES
deb $MIRROR $SUITE main
deb $MIRROR $SUITE-updates main
deb $SECURITY_MIRROR $SUITE-security main
SOURCES

in_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# ---- install --------------------------------------------------------------------------
cp "$DEB" "$ROOT/tmp/"
log "apt-get install ./$(basename "$DEB")"
{
  in_root apt-get update &&
    in_root sh -c 'cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      -o Dpkg::Options::=--force-unsafe-io ./zenlark_*.deb'
} >"$CACHE/apt.log" 2>&1 || { log "installing the package failed:"; tail -40 "$CACHE/apt.log" >&2; exit 1; }
log "installed $(in_root dpkg-query -W -f='${Package} ${Version}' zenlark)"

log "checking the installed files"
python3 "$HERE/check_installed_tree.py" "$ROOT" /usr

# The test's own tools, after the package proved it installs on its own.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  -o Dpkg::Options::=--force-unsafe-io "${TEST_TOOLS[@]}" \
  >>"$CACHE/apt.log" 2>&1 || { log "installing the test tools failed:"; tail -40 "$CACHE/apt.log" >&2; exit 1; }

# ---- start the installed app -------------------------------------------------------------
mkdir -p "$ROOT/tmp/.X11-unix"
: >"$CACHE/xvfb.display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$CACHE/xvfb.display" >"$CACHE/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$CACHE/xvfb.display" ] && break; sleep 0.05; done
[ -s "$CACHE/xvfb.display" ] || { log "Xvfb did not start:"; cat "$CACHE/xvfb.log" >&2; exit 1; }
DISPLAY=":$(tr -d '[:space:]' <"$CACHE/xvfb.display")"
export DISPLAY
bind /tmp/.X11-unix /tmp/.X11-unix

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$ROOT/root/.config" "$ROOT/root/.local/share" "$ROOT/root/.cache"
chroot "$ROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$DISPLAY" NO_AT_BRIDGE=1 \
  dbus-run-session -- WebKitWebDriver --port="$PORT" --host=127.0.0.1 >"$ROOT/tmp/app.log" 2>&1 &
log "starting /usr/bin/zenlark in the root (DISPLAY=$DISPLAY)"
node "$HERE/installed_app.mjs" --port "$PORT" --root "$ROOT" --log "$ROOT/tmp/app.log" || {
  log "the installed app failed its checks; its log:"; tail -40 "$ROOT/tmp/app.log" >&2; exit 1
}
log "ok"
