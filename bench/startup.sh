#!/usr/bin/env bash
# Start-up time and whole-app memory of the real binary beside a bare WebKitGTK window
# (bench/bare_window.c), run alternately in one private Xvfb, openbox, D-Bus session and
# keyring. Usage: bench/startup.sh [runs]  (default 7 each + 1 warm-up each)
# Binary: $ZENLARK_BIN or build/host/zenlark. Results: $BENCH_RESULTS/startup.json.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
# shellcheck source=../tests/e2e/env.sh
. "$REPO/tests/e2e/env.sh"
zl_enter_session "$@"

# The baseline is built here, so the bench needs no CMake step. Without it the app is
# still measured, and the results say why there is nothing to compare with.
BARE_WINDOW="$ZENLARK_E2E_ROOT/bare_window"
if ! pc=$(pkg-config --cflags --libs webkit2gtk-4.1 2>"$ZENLARK_E2E_ROOT/bare_window.err"); then
  export BARE_WINDOW_ERROR="pkg-config found no webkit2gtk-4.1: $(head -c 300 "$ZENLARK_E2E_ROOT/bare_window.err")"
elif read -ra flags <<<"$pc" && ! ${CC:-cc} -O2 -Wall -Wextra -Werror -o "$BARE_WINDOW" "$HERE/bare_window.c" "${flags[@]}" 2>"$ZENLARK_E2E_ROOT/bare_window.err"; then
  export BARE_WINDOW_ERROR="bench/bare_window.c did not build: $(head -c 300 "$ZENLARK_E2E_ROOT/bare_window.err")"
else
  export BARE_WINDOW
fi

cd "$REPO"
set +e
node "$HERE/startup.mjs" "$@"
exit $?
