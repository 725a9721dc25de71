#!/usr/bin/env bash
# Installs the build dependencies, checks the formatting of the tree, fuzzes each fuzz target for
# a bounded time (FUZZ_SECONDS, default 60 s each), then builds and runs the whole test suite
# twice, warnings counting as errors: first a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, then a release build. A test that skips fails the run unless
# tests/allowed-skips.txt lists it with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# No display and no sound card are needed: widgets render offscreen and the audio tests
# build their own software sound device.
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp

# A failed check fails the run only at the end, after the tests have had their say, so one run
# shows every problem; the last lines printed say what failed.
failed=()
echo "=== format ==="
scripts/check-format.sh || failed+=("formatting (above)")

echo "=== fuzz build ==="
fuzz/run-fuzzers.sh "${FUZZ_SECONDS:-60}" || failed+=("fuzzing found a crash (above)")

jobs=$(nproc)
for preset in sanitize release; do
  echo "=== $preset build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  report=$PWD/build/$preset/ctest-junit.xml
  rm -f "$report"
  testsPassed=1
  ctest --preset "$preset" -j "$jobs" --output-junit "$report" || testsPassed=0
  scripts/check-skips.sh "$report" tests/allowed-skips.txt || failed+=("$preset: tests skipped")
  if [ "$testsPassed" -eq 0 ]; then
    failed+=("$preset: tests failed")
    break
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  printf '=== FAILED: %s ===\n' "${failed[@]}"
  exit 1
fi
echo "=== all passed ==="
