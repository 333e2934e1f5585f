#!/usr/bin/env bash
# Runs make targets in turn and ends with a table of each one's wall time and the total.
# A failing target does not stop the ones after it, but the run exits 1. A target that
# takes a list of others runs them side by side: "a+b" runs a and b at once.
#   usage: run-tests.sh BUILD_TARGET TARGET...
# Nothing the tests start may outlive the run: this process is made the subreaper of
# everything below it, so a process left behind is handed to it, named and ended, and
# fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."

if [ -z "${TOLVA_TEST_REAPER:-}" ]; then
  export TOLVA_TEST_REAPER=1
  # PR_SET_CHILD_SUBREAPER (36) is kept across exec.
  exec python3 -c 'import ctypes, os, sys
if ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0) != 0:
    sys.exit("run-tests.sh: cannot become the subreaper: " + os.strerror(ctypes.get_errno()))
os.execvp(sys.argv[1], sys.argv[1:])' bash "$0" "$@"
fi

MAKE=${MAKE:-make}
names=()
times=()
results=()
failed=0
started=$(date +%s)

log_dir=${TEST_LOG_DIR:-build/test-logs}
mkdir -p "$log_dir"

run_one() { # target: runs it, its output to the terminal and to the log
  local target=$1
  "$MAKE" --no-print-directory "$target" 2>&1 | tee "$log_dir/$target.log"
}

run_group() { # a+b+c: side by side, each one's output in its log, shown once it ends
  local group=$1 target status=0
  local -a pids=() members
  IFS=+ read -ra members <<<"$group"
  for target in "${members[@]}"; do
    "$MAKE" --no-print-directory "$target" >"$log_dir/$target.log" 2>&1 &
    pids+=($!)
  done
  local i
  for i in "${!members[@]}"; do
    wait "${pids[$i]}"
    local code=$?
    echo "=== ${members[$i]} (exit $code) ==="
    cat "$log_dir/${members[$i]}.log"
    [ "$code" -eq 0 ] || status=1
  done
  return "$status"
}

record() { # name seconds result
  names+=("$1")
  times+=("$2")
  results+=("$3")
}

table() {
  local total=$(($(date +%s) - started))
  printf '\n%-40s %10s  %s\n' "make test: target" "wall time" "result"
  local i
  for i in "${!names[@]}"; do
    printf '%-40s %7d:%02d  %s\n' "${names[$i]}" $((times[i] / 60)) $((times[i] % 60)) "${results[$i]}"
  done
  printf '%-40s %7d:%02d  %s\n' "total" $((total / 60)) $((total % 60)) "$([ "$failed" -eq 0 ] && echo passed || echo FAILED)"
}

run_target() { # target or a+b group
  local target=$1 t0 code
  t0=$(date +%s)
  if [[ $target == *+* ]]; then
    run_group "$target"
  else
    run_one "$target"
  fi
  code=$?
  local result=passed
  if [ "$code" -ne 0 ]; then
    result="FAILED (exit $code)"
    failed=1
  fi
  record "${target//+/ + }" $(($(date +%s) - t0)) "$result"
  return "$code"
}

# Processes handed to this one once their parents ended: what the run left behind.
leftovers() {
  local pid
  for pid in $(ps -o pid= --ppid $$); do
    [ "$pid" = "$BASHPID" ] && continue
    ps -o pid=,etime=,args= -p "$pid" 2>/dev/null || true
  done
}

check_leftovers() {
  local t0=$SECONDS
  # A moment for processes that are on their way out.
  local left
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    left=$(leftovers)
    [ -z "$left" ] && break
    sleep 0.5
  done
  local result=passed
  if [ -n "$left" ]; then
    echo "run-tests.sh: these processes outlived their tests:" >&2
    echo "$left" >&2
    # The whole tree of each: a leftover's own children are ours too once it ends.
    for pid in $(ps -o pid= --ppid $$); do
      [ "$pid" = "$BASHPID" ] || kill -KILL "$pid" 2>/dev/null || true
    done
    result="FAILED (processes left running)"
    failed=1
  fi
  record "no process left running" $((SECONDS - t0)) "$result"
}

build=$1
shift
if run_target "$build"; then
  for target in "$@"; do
    run_target "$target"
  done
else
  echo "run-tests.sh: $build failed; the tests were not run" >&2
fi
check_leftovers
table
exit "$failed"
