#!/usr/bin/env bash
# bench.sh [qv_bench options]: builds qvt and qv_bench in release (build/benchrel) and runs the
# benchmark of qvt against OpenSSH sftp, curl and lftp. Needs root for the servers' test account.
#   scripts/bench.sh --markdown bench.md        # every scenario, 3 runs
#   scripts/bench.sh --quick --scenario ftp-down
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${QV_BENCH_BUILD_DIR:-$top/build/benchrel}"
# One benchmark at a time: two runs side by side would share the release folder and the cores
# each of them measures.
mkdir -p "$dir"
exec 9>"$dir/.bench.lock"
flock 9
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$dir" -j"${QV_BENCH_JOBS:-2}" qvt qv_bench >/dev/null
"$dir/bench/harness/qv_bench" "$@"
