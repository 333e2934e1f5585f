#!/usr/bin/env bash
# The answer renderer's script work for hostile answers (huge, tiny-delta, deeply nested)
# beside an ordinary answer of the same length, in Node on a jsdom document; no display.
# Usage: bench/render.sh [runs]  (default 3). BENCH_RENDER_SRC: another ui/src to measure.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec node "$HERE/render.mjs" "$@"
