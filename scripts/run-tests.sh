#!/usr/bin/env bash
# Installs what is missing, builds once with AddressSanitizer and UndefinedBehaviorSanitizer, runs every
# test, then a short run of each fuzz target. Exits non-zero on any failure.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
./scripts/install-deps.sh
status=0
./scripts/format-check.sh || status=$?
./scripts/build.sh build/asan Asan
(cd build/asan && ctest --output-on-failure -j"$(nproc)" --timeout 900) || status=$?
if [ -d fuzz ] && ls fuzz/*_fuzzer.cpp >/dev/null 2>&1; then
  ./scripts/fuzz.sh 20 || status=$?
fi
exit $status
