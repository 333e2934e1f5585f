#!/usr/bin/env bash
# A 20,000-character answer streamed in 1,000 deltas into the real app: main-thread time
# and the longest frame of the main page, in its own Xvfb, openbox, D-Bus session and
# keyring. Usage: bench/streaming.sh [runs]  (default 3 + 1 warm-up)
# Binary: $ZENLARK_BIN or build/host/zenlark. BENCH_DELTA_MS: pause between deltas (5).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
# shellcheck source=../tests/e2e/env.sh
. "$REPO/tests/e2e/env.sh"
zl_enter_session "$@"

cd "$REPO"
set +e
node "$HERE/streaming.mjs" "$@"
exit $?
