#!/usr/bin/env bash
# Builds and runs the benchmarks inside a private network namespace.
#   scripts/bench.sh                 link benchmark for 1, 16, 64 and 254 amplifiers,
#                                    main window benchmark for 16, 64, 128 and 254
#   BENCH=link AMPS="254" BENCH_SECONDS=30 scripts/bench.sh
#   BENCH=mainwindow WINDOW_AMPS="254" HOLD_SECONDS=600 scripts/bench.sh
#   BENCH=giglog scripts/bench.sh        gig logs of a day, a week and a month
#   BENCH=giglog GIGLOG_DAYS="30" GIGLOG_WHOLE=1 scripts/bench.sh
#   BENCH=groups GROUP_AMPS="64 128 254" scripts/bench.sh   (groups: 16 amplifiers unless GROUP_AMPS)
#   BENCH=desktop DESKTOP_TILES="256 1016" scripts/bench.sh  (the tile desktop alone, no network)
# Benchmarks are programs, not tests: they print figures and goals.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
BENCH=${BENCH:-"link mainwindow"}
AMPS=${AMPS:-"1 16 64 254"}
WINDOW_AMPS=${WINDOW_AMPS:-"16 64 128 254"}
GROUP_AMPS=${GROUP_AMPS:-"16"}
DESKTOP_TILES=${DESKTOP_TILES:-"1016"}
BENCH_SECONDS=${BENCH_SECONDS:-10}
HOLD_SECONDS=${HOLD_SECONDS:-0}
GIGLOG_DAYS=${GIGLOG_DAYS:-"1 7 30"}
GIGLOG_WHOLE=${GIGLOG_WHOLE:-0}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(varnolith-ampsim)
for b in $BENCH; do targets+=("bench_$b"); done
cmake --build "$BUILD_DIR" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"

source scripts/sandbox.sh
enter_sandbox
export QT_QPA_PLATFORM=offscreen

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for b in $BENCH; do
  case $b in
    link)
      for n in $AMPS; do
        scripts/netns.sh "$BUILD_DIR/bench/bench_link" --amps "$n" --seconds "$BENCH_SECONDS" \
          --ampsim "$BUILD_DIR/sim/varnolith-ampsim" || status=1
      done ;;
    mainwindow)
      for n in $WINDOW_AMPS; do
        scripts/netns.sh "$BUILD_DIR/bench/bench_mainwindow" --amps "$n" --seconds "$BENCH_SECONDS" \
          --hold "$HOLD_SECONDS" --ampsim "$BUILD_DIR/sim/varnolith-ampsim" || status=1
      done ;;
    giglog)
      whole=()
      [ "$GIGLOG_WHOLE" = 1 ] && whole=(--whole)
      "$BUILD_DIR/bench/bench_giglog" --days "${GIGLOG_DAYS// /,}" "${whole[@]}" || status=1 ;;
    groups)
      for n in $GROUP_AMPS; do
        scripts/netns.sh "$BUILD_DIR/bench/bench_groups" --amps "$n" --seconds "$BENCH_SECONDS" \
          --ampsim "$BUILD_DIR/sim/varnolith-ampsim" || status=1
      done ;;
    desktop)
      for n in $DESKTOP_TILES; do
        "$BUILD_DIR/bench/bench_desktop" --tiles "$n" --seconds "$BENCH_SECONDS" || status=1
      done ;;
    *) echo "unknown benchmark $b" >&2; status=1 ;;
  esac
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
