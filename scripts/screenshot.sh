#!/usr/bin/env bash
# Runs the program under Xvfb with private settings and data folders, lets it save pictures of
# the main window (first local tab), an alert, the backstage "Profiles" and "Configuration" pages
# and two local tabs, and leaves them in <out-dir>.
#   scripts/screenshot.sh [build-dir [out-dir]]     defaults: build/release, <build-dir>/screenshots
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$top/build/release}"
program="$build/src/app/quillvane-transfer"
[ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }
out="${2:-$build/screenshots}"
mkdir -p "$out"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/config" "$scratch/data" "$scratch/runtime" "$scratch/home/Documents"
chmod 700 "$scratch/runtime"
echo "hello" > "$scratch/home/Documents/readme.txt"
# A settings file that opens the first local tab on the sample folder.
mkdir -p "$scratch/config/quillvane"
printf '[MForm]\nLastLocalDir=%s\n' "$scratch/home" > "$scratch/config/quillvane/Transfer.conf"
HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
XDG_RUNTIME_DIR="$scratch/runtime" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$program" --screenshot "$out"
ls -1 "$out"/*.png
