#!/usr/bin/env bash
# Replays each fuzz target's corpus (seeds and regression cases), then fuzzes it for
# SECONDS. Ends with a line per target: executions, coverage and corpus size.
# Usage: run.sh BUILD_DIR SECONDS [TARGET...]     (SECONDS 0: replay only)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_bridge_dispatch fuzz_login_request fuzz_shortcut_text fuzz_download_names fuzz_url_policy)
fi

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

summary=()
failed=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  seeds="$here/corpus/$target"
  work="$build/runs/$target"
  # New inputs go to the build's own corpus; the repository's is only read.
  mkdir -p "$work/corpus" "$work/artifacts"
  log="$work/fuzz.log"

  echo "== $target: replaying $(find "$seeds" -type f | wc -l) inputs from $seeds"
  if ! "$binary" "$seeds"/* >"$work/replay.log" 2>&1; then
    tail -n 40 "$work/replay.log"
    echo "!! $target fails on an input of its corpus (log: $work/replay.log)"
    summary+=("$target: FAILED on its corpus")
    failed=1
    continue
  fi
  if ((seconds == 0)); then
    summary+=("$target: corpus replayed")
    continue
  fi

  echo "== $target: fuzzing for ${seconds}s"
  # Inputs stay small enough to mutate quickly; longer regression cases are replayed above.
  if ! "$binary" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
      -dict="$here/dict/$target.dict" -artifact_prefix="$work/artifacts/" \
      "$work/corpus" "$seeds" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "!! $target found a failing input: see $work/artifacts/ and $log"
    echo "   Once fixed, keep it: copy it to $seeds/regression-<what-it-shows> (host/fuzz/README.md)."
    summary+=("$target: FAILED while fuzzing")
    failed=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$last")
  summary+=("$target: ${runs:-?} runs in ${seconds}s, cov ${cov:-?} edges, ft ${ft:-?} features, corpus ${corp:-?}")
done

echo
printf '%s\n' "${summary[@]}"
exit "$failed"
