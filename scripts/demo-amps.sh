#!/usr/bin/env bash
# The demo's three simulated amplifiers on 127.0.0.11-13, in one place for
# scripts/run.sh and for the picture scripts/screenshot.sh takes of the demo,
# so that the README's picture shows what the demo shows. Run it inside the
# private network namespace; it becomes the simulated amplifier's process.
#   scripts/demo-amps.sh <varnolith-ampsim> [more options...]
set -euo pipefail
sim=$1
shift
exec "$sim" --address 127.0.0.11 --address 127.0.0.12 --address 127.0.0.13 \
  --model "KRV Torvanel 3" --model "KRV Torvanel 3" --model "KRV Torvanel 10" \
  --name "Stage left" --name "Stage right" --name "Subs" --output-mode 0 --output-mode 0 --output-mode 6 "$@"
