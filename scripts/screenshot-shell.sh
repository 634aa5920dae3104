#!/usr/bin/env bash
# Screenshots of the shell's show mode and of an open context menu, taken
# under a virtual X server (xvfb-run) inside the private network namespace,
# with three simulated amplifiers on the (namespace's own) network.
#   scripts/screenshot-shell.sh [output-folder]
# The folder defaults to screenshots/; it receives shell-showmode.png and
# shell-contextmenu.png. BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=$(realpath -m "${1:-screenshots}")
BUILD_DIR=${BUILD_DIR:-build}
TARGET=app_tst_shell_screenshot

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" "$TARGET"
enter_sandbox
mkdir -p "$OUT"
rm -f "$OUT/shell-showmode.png" "$OUT/shell-contextmenu.png"

scripts/netns.sh env QT_QPA_PLATFORM=xcb VARNOLITH_SHELL_SCREENSHOT_DIR="$OUT" \
  xvfb-run -a -s "-screen 0 1600x900x24" "$(realpath "$BUILD_DIR/tests/app/$TARGET")"

for shot in shell-showmode.png shell-contextmenu.png; do
  if [[ ! -s "$OUT/$shot" ]]; then
    echo "no $shot written" >&2
    exit 1
  fi
  echo "$OUT/$shot"
done
