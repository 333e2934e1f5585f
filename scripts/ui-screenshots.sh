#!/usr/bin/env bash
# PNG screenshots of the main window at 900×720 for a look at the views: welcome, the
# sign-in screen's three steps, settings, the empty working view, the guide, a capture
# with a streamed answer (table, code), the option question and history. Runs the built
# app in its own Xvfb, openbox, D-Bus session and keyring (tests/e2e/env.sh), with local
# fakes of Anthropic and the service backend.
# Usage: scripts/ui-screenshots.sh [output folder]   (default /tmp/zenlark-screenshots)
# Binary: $ZENLARK_BIN or build/host/zenlark (build it first: make host).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
if [ -z "${ZL_IN_SESSION:-}" ]; then
  # Resolved here: the session re-runs this script from a different environment.
  OUT=$(realpath -m "${1:-/tmp/zenlark-screenshots}")
  set -- "$OUT"
fi
# shellcheck source=../tests/e2e/env.sh
. "$REPO/tests/e2e/env.sh"
zl_enter_session "$@"

cd "$REPO"
mkdir -p "$1"
set +e
node "$HERE/ui-screenshots.mjs" "$1"
exit $?
