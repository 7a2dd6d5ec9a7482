#!/usr/bin/env bash
# Installs what is missing, builds the release tree and starts the program.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
./scripts/install-deps.sh
./scripts/build.sh build/release RelWithDebInfo
if [ -x build/release/src/app/quillvane-transfer ]; then
  exec build/release/src/app/quillvane-transfer "$@"
fi
echo "Built the protocol libraries, the command-line tool (if present) and the tests in build/release;"
echo "the GUI program does not exist yet."
