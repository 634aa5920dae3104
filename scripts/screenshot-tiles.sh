#!/usr/bin/env bash
# A screenshot of the group controller desktop: two groups with their channel
# tiles (a 2-way output and single channels) and live meters from two
# simulated amplifiers, taken under a virtual X server (xvfb-run) inside the
# private network namespace.
#   scripts/screenshot-tiles.sh [output-folder]
# The folder defaults to screenshots/; it receives group-tiles.png.
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=$(realpath -m "${1:-screenshots}")
BUILD_DIR=${BUILD_DIR:-build}
TARGET=groups_tst_tiles_endtoend

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" "$TARGET"
enter_sandbox
mkdir -p "$OUT"
rm -f "$OUT/group-tiles.png"

scripts/netns.sh env QT_QPA_PLATFORM=xcb VARNOLITH_GROUPS_SCREENSHOT_DIR="$OUT" \
  xvfb-run -a -s "-screen 0 1600x900x24" "$(realpath "$BUILD_DIR/tests/groups/$TARGET")" screenshot

if [[ ! -s "$OUT/group-tiles.png" ]]; then
  echo "no group-tiles.png written" >&2
  exit 1
fi
echo "$OUT/group-tiles.png"
