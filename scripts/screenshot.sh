#!/usr/bin/env bash
# One picture of each window of the program, for a person to look at in a
# minute: the main window on each tab, the group desktop on each tile page,
# the group editor, the channel strip on each tab, the monitor window and its
# plot, the dialogs, the longest message boxes and the gig log viewer, with
# simulated amplifiers attached. Runs the text-fit test
# (tests/app/tst_textfit.cpp) under a virtual X server (xvfb-run) inside the
# private network namespace; it also names every text a window cuts off.
#   scripts/screenshot.sh [output-folder] [WIDTHxHEIGHT...]
# The folder defaults to screenshots/; the screens default to 1169x710 (a
# first start), 1366x768, 1600x900 and 1920x1080, and the pictures' names
# begin with their screen. BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=$(realpath -m "${1:-screenshots}")
SIZES="${*:2}"
for size in $SIZES; do
  [[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "not a screen size: $size (say e.g. 1366x768)" >&2; exit 2; }
done
BUILD_DIR=${BUILD_DIR:-build}
TARGET=app_tst_textfit

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" "$TARGET"
enter_sandbox
mkdir -p "$OUT"
rm -f "$OUT"/[0-9][0-9]-*.png

status=0
scripts/netns.sh env QT_QPA_PLATFORM=xcb VARNOLITH_TEXTFIT_SCREENSHOT_DIR="$OUT" VARNOLITH_TEXTFIT_SIZES="$SIZES" \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$(realpath "$BUILD_DIR/tests/app/$TARGET")" || status=$?

shots=("$OUT"/[0-9][0-9]-*.png)
if [[ ! -s "${shots[0]}" ]]; then
  echo "no screenshot written" >&2
  exit 1
fi
echo "${#shots[@]} pictures in $OUT"
exit $status
