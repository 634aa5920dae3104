#!/usr/bin/env bash
# Takes a screenshot of the main window: builds the program if needed, starts
# it under a virtual X server (xvfb-run) inside the private network namespace,
# lets the window grab itself once it is up, and writes a PNG.
#   scripts/screenshot.sh [output.png] [tab]
# output.png defaults to screenshot.png; tab is the index of the tab to click
# first (default 4, Group Controllers, the one that shows the view buttons).
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=$(realpath -m "${1:-screenshot.png}")
TAB=${2:-4}
BUILD_DIR=${BUILD_DIR:-build}
PROGRAM="$BUILD_DIR/app/varnolith"

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" varnolith
enter_sandbox
rm -f "$OUT"

scripts/netns.sh env \
  QT_QPA_PLATFORM=xcb VARNOLITH_FIRMWARE_INDEX_URL= VARNOLITH_SCREENSHOT="$OUT" VARNOLITH_SCREENSHOT_TAB="$TAB" \
  xvfb-run -a -s "-screen 0 1600x900x24" "$(realpath "$PROGRAM")"

if [[ ! -s "$OUT" ]]; then
  echo "no screenshot written" >&2
  exit 1
fi
echo "$OUT"
