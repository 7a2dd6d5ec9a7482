#!/usr/bin/env bash
# tsan-tests.sh [ctest arguments...]: builds the tests that run threads with ThreadSanitizer in
# build/tsan and runs them. Those are the SFTP client's threads and keep-alive timer, qvt's parallel
# transfers (-j, so qvt itself is built too), the program's instance server, the transfer workers and
# the session tabs that start them or search in the background. A data race fails its test (the
# sanitizer's exit code); the reports are in the output. Takes one build lock of its own, so two runs
# do not share the folder; it does not touch build/asan.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$top/build/tsan"

tests=(sftp_threads_peer_test cli_qvt_peer_test app_ipc_qtest
       sessions_batch_search_qtest sessions_queue_qtest sessions_ftps_tab_peer_qtest sessions_sftp_tab_peer_qtest)
for src in "$top"/tests/workers/*_test.cpp "$top"/tests/workers/*_qtest.cpp; do
  [ -e "$src" ] || continue
  base="$(basename "$src" .cpp)"
  tests+=("workers_$base")
done
targets=(qvt "${tests[@]}")

mkdir -p "$dir"
exec 9>"$dir/.tsan-build.lock"
flock 9
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Tsan >/dev/null
fi
build=()
for t in "${targets[@]}"; do build+=(--target "$t"); done
cmake --build "$dir" "${build[@]}" -- -j"$(nproc)"

regex="^($(IFS='|'; echo "${tests[*]}"))\$"
# Qt and OpenSSL are not instrumented: a lock taken inside them is invisible to the sanitizer, so a
# report whose two stacks meet only inside Qt's event queue needs reading before it is believed.
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1 history_size=4 halt_on_error=0}"
cd "$dir"
ctest -R "$regex" --output-on-failure --timeout 1800 "$@"
