#!/usr/bin/env bash
# End-to-end suite: the real binary in a private X server, window manager, D-Bus
# session and keyring. Usage: tests/e2e/run.sh [test files...] (default: all).
# Exit code: the test runner's. ZENLARK_E2E_KEEP=1 keeps the temp root (app logs,
# driver logs, profiles) for a look afterwards.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
# shellcheck source=env.sh
. "$HERE/env.sh"
zl_enter_session "$@"

cd "$REPO"
if [ $# -eq 0 ]; then set -- tests/e2e/*.test.mjs; fi
set +e
node --test --test-concurrency=1 "$@"
exit $?
