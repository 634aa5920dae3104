#!/usr/bin/env bash
# Builds and runs the benchmarks inside a private network namespace.
#   scripts/bench.sh                 link benchmark for 1, 16, 64 and 254 amplifiers
#   AMPS="254" BENCH_SECONDS=30 scripts/bench.sh
# Benchmarks are programs, not tests: they print figures and goals.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
AMPS=${AMPS:-"1 16 64 254"}
BENCH_SECONDS=${BENCH_SECONDS:-10}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target bench_link varnolith-ampsim

source scripts/sandbox.sh
enter_sandbox
export QT_QPA_PLATFORM=offscreen

status=0
for n in $AMPS; do
  scripts/netns.sh "$BUILD_DIR/bench/bench_link" --amps "$n" --seconds "$BENCH_SECONDS" \
    --ampsim "$BUILD_DIR/sim/varnolith-ampsim" || status=1
done
exit $status
