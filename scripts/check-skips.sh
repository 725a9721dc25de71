#!/usr/bin/env bash
# check-skips.sh JUNIT ALLOWED
#
# Fails (exit 1) when a test in ctest's JUnit report JUNIT (ctest --output-junit) did not run,
# for a GTEST_SKIP or any other reason, unless ALLOWED lists it with a reason; prints each such
# test. Tests that skipped and are listed are printed with their reason; listed tests that ran
# are pointed out, so that the list does not outlive its causes.
set -euo pipefail
junit=$1
allowed=$2

if [ ! -s "$junit" ]; then
  echo "check-skips: no test report at $junit" >&2
  exit 1
fi

declare -A reasons=()
lineNumber=0
while IFS= read -r line || [ -n "$line" ]; do
  lineNumber=$((lineNumber + 1))
  case "$line" in '' | '#'*) continue ;; esac
  read -r name reason <<<"$line"
  if [ -z "${reason:-}" ]; then
    echo "check-skips: $allowed:$lineNumber: '$name' has no reason; say why it may skip" >&2
    exit 1
  fi
  reasons[$name]=$reason
done <"$allowed"

# ctest writes one <testcase name="..." ... status="..."> element a line.
mapfile -t skipped < <(grep -o '<testcase name="[^"]*"[^>]*status="notrun"' "$junit" |
                       sed 's/^<testcase name="\([^"]*\)".*/\1/')

unexpected=0
declare -A seen=()
for name in "${skipped[@]}"; do
  seen[$name]=1
  if [ -n "${reasons[$name]+set}" ]; then
    echo "skipped, allowed: $name (${reasons[$name]})"
  else
    echo "SKIPPED, NOT ALLOWED: $name" >&2
    unexpected=$((unexpected + 1))
  fi
done
for name in "${!reasons[@]}"; do
  if [ -z "${seen[$name]+set}" ]; then
    echo "note: $name is allowed to skip in $allowed but did not skip"
  fi
done
if [ "$unexpected" -gt 0 ]; then
  echo "check-skips: $unexpected test(s) did not run; make them run on this machine, or list" \
       "each with its reason in $allowed" >&2
  exit 1
fi
echo "check-skips: every test ran (${#skipped[@]} allowed skip(s))"
