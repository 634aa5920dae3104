#!/usr/bin/env bash
# Screenshots of a channel strip's EQ and FIR pages (with the impulse window),
# as the program shows them, with a simulated amplifier attached, taken under
# a virtual X server (xvfb-run) inside the private network namespace.
#   scripts/screenshot-eqfir.sh [output-folder]
# The folder defaults to screenshots/; it receives eq-fir-pages.png and
# eq-fir-screen.png. BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

OUT=$(realpath -m "${1:-screenshots}")
BUILD_DIR=${BUILD_DIR:-build}
TARGET=channel_tst_eqfir_screenshot

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" "$TARGET"
enter_sandbox
mkdir -p "$OUT"
rm -f "$OUT/eq-fir-pages.png" "$OUT/eq-fir-screen.png"

scripts/netns.sh env QT_QPA_PLATFORM=xcb VARNOLITH_CHANNEL_SCREENSHOT_DIR="$OUT" \
  xvfb-run -a -s "-screen 0 1400x800x24" "$(realpath "$BUILD_DIR/tests/channel/$TARGET")"

for shot in eq-fir-pages.png eq-fir-screen.png; do
  if [[ ! -s "$OUT/$shot" ]]; then
    echo "no $shot written" >&2
    exit 1
  fi
  echo "$OUT/$shot"
done
