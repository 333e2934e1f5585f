#!/usr/bin/env bash
# End-to-end suite: the real binary in a private X server, window manager, D-Bus
# session and keyring. Usage: tests/e2e/run.sh [test files...] (default: all).
# Exit code: the test runner's.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
# shellcheck source=env.sh
. "$HERE/env.sh"

if [ "${1:-}" != "--in-session" ]; then
  zl_env_init
  trap 'zl_env_sweep; zl_env_remove_root' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  set +e
  dbus-run-session -- "$HERE/run.sh" --in-session "$@"
  exit $?
fi
shift

# Inside the session bus: ZL_ROOT and the XDG variables come from the outer half.
ZL_ROOT=$ZENLARK_E2E_ROOT
trap 'zl_env_stop_display' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
zl_env_unlock_keyring
zl_env_start_display
zl_log "DISPLAY=$DISPLAY root=$ZL_ROOT"

cd "$REPO"
if [ $# -eq 0 ]; then set -- tests/e2e/*.test.mjs; fi
set +e
node --test --test-concurrency=1 "$@"
exit $?
