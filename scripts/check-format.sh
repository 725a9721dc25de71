#!/usr/bin/env bash
# Fails (exit 1) when a tracked C++ file (*.cpp, *.h) differs from what clang-format makes of it
# with the committed .clang-format, and names the files; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
if ! version=$("$format" --version 2>/dev/null); then
  echo "check-format: $format not found (scripts/install-deps.sh installs clang-format)" >&2
  exit 1
fi
# Other versions format some constructs differently; the tree is formatted with 14.
case "$version" in
  *" version 14."*) ;;
  *) echo "check-format: $format is not version 14: $version" >&2; exit 1 ;;
esac
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if report=$("$format" --dry-run --Werror "${files[@]}" 2>&1); then
  echo "check-format: all ${#files[@]} files formatted"
  exit 0
fi
# Each difference is reported as "FILE:LINE:COLUMN: error: ..."; name each file once.
unformatted=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 | sort -u || true)
if [ -z "$unformatted" ]; then
  echo "$report" >&2 # clang-format failed for another reason
  exit 1
fi
sed 's/^/not formatted: /' <<<"$unformatted" >&2
echo "check-format: the files above need clang-format -i" >&2
exit 1
