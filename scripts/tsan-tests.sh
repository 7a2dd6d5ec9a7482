#!/usr/bin/env bash
# tsan-tests.sh [ctest arguments...]: builds the tests that run threads with ThreadSanitizer in
# build/tsan and runs them. Those are the SFTP client's threads and keep-alive timer, qvt's parallel
# transfers (-j, so qvt itself is built too), the program's instance server and update check, the
# transfer workers, the session tabs that start them, run their FTP calls or search in the
# background, and the tests whose servers and relays answer from threads of their own. A data race
# fails its test (the sanitizer's exit code); the reports are in the output. Takes one build lock of
# its own, so two runs do not share the folder; it does not touch build/asan.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$top/build/tsan"

tests=(sftp_threads_peer_test sftp_client_test transport_socket_test tls_ssl_client_test
       ftp_client_script_test ftp_hostile_server_test peers_tcp_proxy_test
       cli_qvt_peer_test app_ipc_qtest app_update_qtest
       sessions_batch_search_qtest sessions_queue_qtest sessions_ftps_tab_peer_qtest sessions_sftp_tab_peer_qtest
       sessions_edit_remote_peer_qtest)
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
# A target that fails to build fails the run, but the others are still built and tested.
built=0
cmake --build "$dir" "${build[@]}" -- -k 0 -j"$(nproc)" || built=$?

regex="^($(IFS='|'; echo "${tests[*]}"))\$"
# The sanitizer's options come with each test (cmake/QvTargets.cmake for the Tsan build type):
# tests/tsan.supp lists the hand-offs inside Qt, which is not instrumented and whose own locks the
# sanitizer cannot see. A report with a frame of ours outside such a hand-off is a race to fix.
cd "$dir"
ran=0
ctest -R "$regex" --output-on-failure --timeout 1800 "$@" || ran=$?
if [ "$built" -ne 0 ]; then
  echo "tsan-tests: some targets did not build" >&2
  exit "$built"
fi
exit "$ran"
