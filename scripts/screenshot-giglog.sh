#!/usr/bin/env bash
# A screenshot of the gig log viewer with an hour-long generated log, opened
# from the main window as the program opens it, taken under a virtual X server
# (xvfb-run) inside the private network namespace.
#   scripts/screenshot-giglog.sh [output-folder]
# The folder defaults to screenshots/; it receives giglog-viewer.png.
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=$(realpath -m "${1:-screenshots}")
BUILD_DIR=${BUILD_DIR:-build}
TARGET=service_tst_giglog_screenshot

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" "$TARGET"
enter_sandbox
mkdir -p "$OUT"
rm -f "$OUT/giglog-viewer.png"

scripts/netns.sh env QT_QPA_PLATFORM=xcb VARNOLITH_GIGLOG_SCREENSHOT_DIR="$OUT" \
  xvfb-run -a -s "-screen 0 1600x900x24" "$(realpath "$BUILD_DIR/tests/service/$TARGET")"

if [[ ! -s "$OUT/giglog-viewer.png" ]]; then
  echo "no giglog-viewer.png written" >&2
  exit 1
fi
echo "$OUT/giglog-viewer.png"
