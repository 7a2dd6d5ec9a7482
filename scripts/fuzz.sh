#!/usr/bin/env bash
# fuzz.sh [seconds]: builds the libFuzzer targets with clang and runs each for a short time on its corpus.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
secs="${1:-20}"
CC=clang CXX=clang++ "$top/scripts/build.sh" "$top/build/fuzz" Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQV_BUILD_GUI=OFF -DQV_BUILD_TESTS=OFF -DQV_BUILD_FUZZERS=ON
status=0
for f in "$top"/build/fuzz/fuzz/*_fuzzer; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"
  corpus="$top/fuzz/corpus/${name%_fuzzer}"
  work="$(mktemp -d)"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name for ${secs}s"
  "$f" -max_total_time="$secs" -rss_limit_mb=2048 "$work" >"$work.log" 2>&1 || { status=1; tail -40 "$work.log"; }
  rm -rf "$work" "$work.log"
done
exit $status
