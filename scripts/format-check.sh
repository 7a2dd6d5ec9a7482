#!/usr/bin/env bash
# Fails when a C++ file under version control differs from what .clang-format makes of it.
# With --fix, rewrites those files in place instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
fmt="$(command -v clang-format-14 || command -v clang-format)"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$fmt" -i "${files[@]}"
  exit 0
fi
if ! "$fmt" --dry-run -Werror "${files[@]}" 2>/tmp/qv-format.$$; then
  grep -E '^[^ ].*: error:' /tmp/qv-format.$$ | cut -d: -f1 | sort -u | sed 's/^/needs clang-format: /' >&2
  rm -f /tmp/qv-format.$$
  echo "format check failed: run scripts/format-check.sh --fix" >&2
  exit 1
fi
rm -f /tmp/qv-format.$$
echo "format check: ${#files[@]} files as .clang-format has them"
