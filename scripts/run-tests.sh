#!/usr/bin/env bash
# Installs what is missing, checks the C++ layout, builds once with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors), runs every test, then the tests that run threads
# under ThreadSanitizer, then a short run of each fuzz target. Exits non-zero on any failure.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
./scripts/install-deps.sh
status=0
./scripts/format-check.sh || status=$?
./scripts/build.sh build/asan Asan
(cd build/asan && ctest --output-on-failure -j"$(nproc)" --timeout 900) || status=$?
# The tests that run threads, again under ThreadSanitizer (own tree build/tsan).
./scripts/tsan-tests.sh || status=$?
if [ -d fuzz ] && ls fuzz/*_fuzzer.cpp >/dev/null 2>&1; then
  ./scripts/fuzz.sh 20 || status=$?
fi
exit $status
