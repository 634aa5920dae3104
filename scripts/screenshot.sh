#!/usr/bin/env bash
# One picture of each window of the program, for a person to look at in a
# minute: the main window on each tab, the group desktop on each tile page,
# the group editor, the channel strip on each tab, the monitor window and its
# plot, the dialogs, the longest message boxes and the gig log viewer, with
# simulated amplifiers attached. Runs the text-fit test
# (tests/app/tst_textfit.cpp) under a virtual X server (xvfb-run) inside the
# private network namespace; it also names every text a window cuts off.
#   scripts/screenshot.sh [output-folder]
# The folder defaults to screenshots/. BUILD_DIR chooses the build directory
# (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=$(realpath -m "${1:-screenshots}")
BUILD_DIR=${BUILD_DIR:-build}
TARGET=app_tst_textfit

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" "$TARGET"
enter_sandbox
mkdir -p "$OUT"
rm -f "$OUT"/[0-9][0-9]-*.png

status=0
scripts/netns.sh env QT_QPA_PLATFORM=xcb VARNOLITH_TEXTFIT_SCREENSHOT_DIR="$OUT" \
  xvfb-run -a -s "-screen 0 1600x900x24" "$(realpath "$BUILD_DIR/tests/app/$TARGET")" || status=$?

shots=("$OUT"/[0-9][0-9]-*.png)
if [[ ! -s "${shots[0]}" ]]; then
  echo "no screenshot written" >&2
  exit 1
fi
echo "${#shots[@]} pictures in $OUT"
exit $status
