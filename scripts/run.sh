#!/usr/bin/env bash
# The demo: installs what is missing, builds (all cores), then starts three
# simulated amplifiers on 127.0.0.11-13 and, once it is built, Varnolith
# beside them. Everything runs in a private network namespace, so no packet
# reaches a real network; the window shows on the normal display.
set -euo pipefail
cd "$(dirname "$0")/.."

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
