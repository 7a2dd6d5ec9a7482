#!/usr/bin/env bash
# dev-build.sh [targets...]: builds in the shared development tree build/asan (the test command's
# build type), one build at a time: several people (or agents) working in one checkout queue on a
# lock instead of running two ninja processes in one build folder. No targets: everything.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$top/build/asan"
mkdir -p "$dir"
exec 9>"$dir/.dev-build.lock"
flock 9
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Asan >/dev/null
fi
if [ "$#" -gt 0 ]; then
  targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$dir" "${targets[@]}" -- -j"$(nproc)"
else
  cmake --build "$dir" -- -j"$(nproc)"
fi
