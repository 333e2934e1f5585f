#!/usr/bin/env bash
# Capture latency of the real binary (show_overlay → overlay painted with the new frame;
# drag release → "image-captured" in the main page) and of Flameshot on the same display,
# in a private 3840×2160 Xvfb with openbox, a D-Bus session and a keyring.
# Usage: bench/capture.sh [runs]  (default 7 + 1 warm-up). Binary: $ZENLARK_BIN or
# build/host/zenlark. Screen: $ZL_SCREEN (default 3840x2160x24).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
export ZL_SCREEN=${ZL_SCREEN:-3840x2160x24}
# shellcheck source=../tests/e2e/env.sh
. "$REPO/tests/e2e/env.sh"
zl_enter_session "$@"

for tool in flameshot xdotool g++; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (bash scripts/setup.sh installs it)" >&2; exit 2; }
done

# The X probe is a few hundred lines of Xlib; built here so the bench needs no CMake step.
export CAPTURE_PROBE="$ZENLARK_E2E_ROOT/capture_probe"
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$CAPTURE_PROBE" "$HERE/capture_probe.cpp" -lX11

cd "$REPO"
set +e
node "$HERE/capture.mjs" "$@"
exit $?
