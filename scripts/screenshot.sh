#!/usr/bin/env bash
# One picture of each window of the program, for a person to look at in a
# minute: the main window on each tab, the group desktop on each tile page,
# the group editor, the channel strip on each tab, the monitor window and its
# plot, the dialogs, the longest message boxes and the gig log viewer, with
# simulated amplifiers attached. Runs the text-fit test
# (tests/app/tst_textfit.cpp) under a virtual X server (xvfb-run) of each
# screen size in turn, inside the private network namespace; it also names
# every text a window cuts off.
#   scripts/screenshot.sh [output-folder] [WIDTHxHEIGHT...]
# The folder defaults to screenshots/; the screens default to 1169x710 (a
# first start), 1366x768, 1600x900 and 1920x1080; any other size (e.g.
# 2560x1440) is taken as well. The pictures' names begin with their screen.
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=$(realpath -m "${1:-screenshots}")
SIZES=("${@:2}")
[[ ${#SIZES[@]} -gt 0 ]] || SIZES=(1169x710 1366x768 1600x900 1920x1080)
for size in "${SIZES[@]}"; do
  [[ "$size" =~ ^[1-9][0-9]{2,3}x[1-9][0-9]{2,3}$ ]] ||
    { echo "not a screen size: $size (say e.g. 1366x768; 100x100 to 9999x9999)" >&2; exit 2; }
done
BUILD_DIR=${BUILD_DIR:-build}
TARGET=app_tst_textfit

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" "$TARGET"
enter_sandbox
mkdir -p "$OUT"
rm -f "$OUT"/[0-9][0-9]-*.png

status=0
# One virtual screen of each size: windows are placed and sized on it as the
# program places them on a real one.
for size in "${SIZES[@]}"; do
  echo "screen $size..."
  scripts/netns.sh env QT_QPA_PLATFORM=xcb VARNOLITH_TEXTFIT_SCREENSHOT_DIR="$OUT" VARNOLITH_TEXTFIT_SIZES="$size" \
    xvfb-run -a -s "-screen 0 ${size}x24" "$(realpath "$BUILD_DIR/tests/app/$TARGET")" || status=$?
done

shots=("$OUT"/[0-9][0-9]-*.png)
if [[ ! -s "${shots[0]}" ]]; then
  echo "no screenshot written" >&2
  exit 1
fi
echo "${#shots[@]} pictures in $OUT"
exit $status
