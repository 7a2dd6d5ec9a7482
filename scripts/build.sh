#!/usr/bin/env bash
# build.sh <build-dir> <build-type> [extra cmake args...]: configure once, then build incrementally.
# The test command's build (Asan) treats compiler warnings as errors (QV_WERROR); a tree that
# exists already, e.g. one made by dev-build.sh, is switched over before it builds.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; type="$2"; shift 2
werror=OFF
[ "$type" = Asan ] && werror=ON
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DQV_WERROR="$werror" "$@" >/dev/null
elif ! grep -qx "QV_WERROR:BOOL=$werror" "$dir/CMakeCache.txt"; then
  cmake -S "$top" -B "$dir" -DQV_WERROR="$werror" >/dev/null
fi
cmake --build "$dir" -- -j"$(nproc)"
