#!/usr/bin/env bash
# Runs the host tests of a TOLVA_SANITIZE build: every test through ctest, then the unit
# test binary once more as one process in shuffled order, so that a test which depends
# on what an earlier one left behind fails here.
# Usage: run_sanitized.sh BUILD_DIR [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
jobs=${2:-2}

# Leaks are reported (LeakSanitizer is on by default with ASan); any report fails the test.
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The sanitizers split their options at spaces and colons unless a value is quoted.
export LSAN_OPTIONS="suppressions='$here/sanitizers/lsan.supp':print_suppressions=0"

cd "$build"
ctest --output-on-failure -j "$jobs"
./tests/tolva_unit_tests --gtest_shuffle --gtest_brief=1
