#!/usr/bin/env bash
# Capture latency of the real binary (show_overlay or the global shortcut → overlay painted
# with the new frame; drag release → "image-captured" in the main page) beside Flameshot's
# `flameshot gui` on the same display, run alternately, in a private 3840×2160 Xvfb with
# openbox, a D-Bus session and a keyring. Results: $BENCH_RESULTS/capture.json.
# Usage: bench/capture.sh [runs]  (default 7 + 1 warm-up). Binary: $ZENLARK_BIN or
# build/host/zenlark. Screen: $ZL_SCREEN (default 3840x2160x24).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
export ZL_SCREEN=${ZL_SCREEN:-3840x2160x24}
# shellcheck source=../tests/e2e/env.sh
. "$REPO/tests/e2e/env.sh"
zl_enter_session "$@"

for tool in xdotool g++; do
  command -v "$tool" >/dev/null || { echo "capture bench: missing $tool (bash scripts/setup.sh installs it)" >&2; }
done
# Without Flameshot the app is still measured; the results say there is no baseline.
if ! command -v flameshot >/dev/null; then
  export FLAMESHOT_MISSING="flameshot is not installed (bash scripts/setup.sh installs it)"
  echo "capture bench: $FLAMESHOT_MISSING" >&2
fi

# The X probe is a few hundred lines of Xlib; built here so the bench needs no CMake step.
if g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$ZENLARK_E2E_ROOT/capture_probe" "$HERE/capture_probe.cpp" -lX11; then
  export CAPTURE_PROBE="$ZENLARK_E2E_ROOT/capture_probe"
else
  echo "capture bench: bench/capture_probe.cpp did not build" >&2
fi

cd "$REPO"
set +e
node "$HERE/capture.mjs" "$@"
exit $?
