#!/usr/bin/env bash
# The demo: installs what is missing, builds (all cores, or as many as
# CMAKE_BUILD_PARALLEL_LEVEL says), then starts three simulated amplifiers on
# 127.0.0.11-13 and Varnolith beside them. Everything runs in a private
# network namespace, so no packet reaches a real network; the window shows on
# the normal display, so there must be one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Both checks come before the build, which takes minutes.
case "${QT_QPA_PLATFORM:-}" in
  offscreen*|minimal*|vnc*) ;; # a platform that needs no display
  *)
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
      cat >&2 <<'TEXT'
Varnolith is a desktop program and needs a graphical session, but there is
no display here (neither DISPLAY nor WAYLAND_DISPLAY is set).
  - Run scripts/run.sh from a terminal of your desktop session, or log in
    with X forwarding (ssh -X).
  - Without a screen, a virtual one lets it run (nothing shows; pictures
    come from scripts/screenshot.sh):  xvfb-run -a scripts/run.sh   (Debian: xvfb)
TEXT
      exit 1
    fi
    ;;
esac

if running=$(pgrep -x -u "$(id -u)" varnolith); then
  echo "Varnolith is already running (process $(echo $running | tr ' ' ','))." >&2
  echo "A second start would only raise its window: close it first to start the demo again." >&2
  exit 1
fi

BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR="$BUILD_DIR" scripts/build.sh

export VARNOLITH_BUILD_DIR="$BUILD_DIR"
exec scripts/netns.sh bash -c '
  set -euo pipefail
  sim="$VARNOLITH_BUILD_DIR/sim/varnolith-ampsim"
  app="$VARNOLITH_BUILD_DIR/app/varnolith"

  "$sim" --address 127.0.0.11 --address 127.0.0.12 --address 127.0.0.13 \
         --model "KRV Torvanel 3" --model "KRV Torvanel 3" --model "KRV Torvanel 10" \
         --name "Stage left" --name "Stage right" --name "Subs" --output-mode 0 --output-mode 0 --output-mode 6 &
  sim_pid=$!
  # Background jobs ignore Ctrl+C in a script, so stop the amplifiers here.
  trap "kill $sim_pid 2>/dev/null || true" EXIT
  trap "exit 130" INT TERM

  if [[ -x "$app" ]]; then
    echo "Starting Varnolith beside three simulated amplifiers (127.0.0.11-13)."
    "$app" "$@"
  else
    echo "The main window is not built yet ($app is missing)."
    echo "Three simulated amplifiers run on 127.0.0.11, .12 and .13 (TCP 49152, discovery on UDP 35454)."
    echo "Press Ctrl+C to stop them."
    wait "$sim_pid"
  fi
' run "$@"
