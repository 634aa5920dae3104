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
# It also takes the picture at the top of the README: the demo (its three
# simulated amplifiers, scripts/demo-amps.sh) as a new user first sees it on a
# 1366x768 screen, its amplifiers moved to the project and the Overview tab
# shown, reduced to 256 colours: overview-1366x768.png (docs/ holds a copy).
# That needs xdotool, scrot and pngquant; without them it is skipped, saying so.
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

# What the demo's picture needs beyond the packages the build installs.
missing=()
for tool in xdotool scrot pngquant; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done

source scripts/sandbox.sh
prepare_screenshot "$BUILD_DIR" "$TARGET"
[[ ${#missing[@]} -gt 0 ]] || prepare_screenshot "$BUILD_DIR" demo
enter_sandbox
mkdir -p "$OUT"
rm -f "$OUT"/[0-9][0-9]-*.png "$OUT/overview-1366x768.png"

status=0
# One virtual screen of each size: windows are placed and sized on it as the
# program places them on a real one.
for size in "${SIZES[@]}"; do
  echo "screen $size..."
  scripts/netns.sh env QT_QPA_PLATFORM=xcb VARNOLITH_TEXTFIT_SCREENSHOT_DIR="$OUT" VARNOLITH_TEXTFIT_SIZES="$size" \
    xvfb-run -a -s "-screen 0 ${size}x24" "$(realpath "$BUILD_DIR/tests/app/$TARGET")" || status=$?
done

# The demo as a new user sees it: a first start (the sandbox's empty home),
# all discovered amplifiers selected and moved to the project, the box about
# the downloaded preset library answered with OK, then the Overview tab. The
# clicks fall where the window lays these out at 1366x768; the amplifiers'
# own log tells whether they were reached.
demo_picture() {
  local home=$SANDBOX/demo
  mkdir -p "$home/tmp" "$home/run" "$home/config" "$home/data" "$home/cache"
  chmod 700 "$home/run"
  HOME=$home TMPDIR=$home/tmp XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
    XDG_CACHE_HOME=$home/cache VARNOLITH_FIRMWARE_INDEX_URL= QT_QPA_PLATFORM=xcb \
    VARNOLITH_APP="$BUILD_DIR/app/varnolith" VARNOLITH_SIM="$BUILD_DIR/sim/varnolith-ampsim" SHOT="$OUT/overview-1366x768.png" \
    scripts/netns.sh xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
    set -uo pipefail
    log=$TMPDIR/amplifiers.log
    scripts/demo-amps.sh "$VARNOLITH_SIM" >"$log" 2>&1 &
    sim=$!
    "$VARNOLITH_APP" >"$TMPDIR/program.log" 2>&1 &
    app=$!
    trap "kill \$app \$sim 2>/dev/null; wait" EXIT
    fail() { echo "demo picture: $1" >&2; cat "$TMPDIR/program.log" >&2; exit 1; }
    # Waits up to $1 tenths of a second for a command to succeed.
    waitfor() { local n=$1; shift; until "$@"; do ((n-- > 0)) || return 1; sleep 0.1; done; }
    window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
    main= box=
    mainShown() { main=$(window "^Varnolith by "); [[ -n $main ]]; }
    boxShown() { box=$(window "^Varnolith\$"); [[ -n $box ]]; }
    boxGone() { ! boxShown; }
    waitfor 1200 mainShown || fail "the main window did not show"
    # A window manager would maximise it: the screen is the whole window.
    xdotool windowsize --sync "$main" 1366 768 windowmove --sync "$main" 0 0
    reached() { [[ $(grep -c "client connected" "$log") -ge 3 ]]; }
    # Each round moves what has been discovered by then: the first row, up
    # to the third with Shift, and "move to project".
    for round in $(seq 60); do
      xdotool mousemove --sync 100 563 click 1 keydown shift mousemove --sync 100 593 click 1 keyup shift \
        mousemove --sync 344 703 click 1
      waitfor 20 reached && break
    done
    reached || fail "the three amplifiers were not moved to the project (only: $(grep "client connected" "$log"))"
    if waitfor 600 boxShown; then
      xdotool windowfocus --sync "$box" key Return
      waitfor 100 boxGone || fail "the box about the preset library did not close"
    fi
    # The Overview tab, and a few seconds of the show on its meters.
    xdotool mousemove --sync 200 46 click 1 mousemove 1366 768
    sleep 5
    scrot --overwrite "$SHOT.full.png" && pngquant --force --output "$SHOT" 256 "$SHOT.full.png" &&
      rm "$SHOT.full.png" || fail "the picture could not be taken"
  '
}
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "the demo on a 1366x768 screen..."
  if demo_picture; then echo "$OUT/overview-1366x768.png"; else status=1; fi
else
  echo "no picture of the demo: ${missing[*]} missing (as root: apt-get install ${missing[*]})" >&2
fi

shots=("$OUT"/[0-9][0-9]-*.png)
if [[ ! -s "${shots[0]}" ]]; then
  echo "no screenshot written" >&2
  exit 1
fi
echo "${#shots[@]} pictures in $OUT"
exit $status
