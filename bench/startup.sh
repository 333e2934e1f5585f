#!/usr/bin/env bash
# Start-up time and whole-app memory of the real binary, in its own Xvfb, openbox,
# D-Bus session and keyring. Usage: bench/startup.sh [runs]  (default 7 + 1 warm-up)
# Binary: $ZENLARK_BIN or build/host/zenlark.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
# shellcheck source=../tests/e2e/env.sh
. "$REPO/tests/e2e/env.sh"
zl_enter_session "$@"

cd "$REPO"
set +e
node "$HERE/startup.mjs" "$@"
exit $?
