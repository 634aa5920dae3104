#!/usr/bin/env bash
# Builds and runs the benchmarks inside a private network namespace.
#   scripts/bench.sh                 link benchmark for 1, 16, 64 and 254 amplifiers,
#                                    main window benchmark for 16, 64, 128 and 254 on each SCREEN
#   BENCH=link AMPS="254" BENCH_SECONDS=30 scripts/bench.sh
#   BENCH=mainwindow WINDOW_AMPS="254" HOLD_SECONDS=600 scripts/bench.sh
#   BENCH=giglog scripts/bench.sh        gig logs of a day, a week and a month
#   BENCH=giglog GIGLOG_DAYS="30" GIGLOG_WHOLE=1 scripts/bench.sh
#   BENCH=groups scripts/bench.sh        the group desktop at 64, 128 and 254 amplifiers, the
#                                        drops a second apart, then the operator's tables joined
#   BENCH=groups GROUP_AMPS="254" SCREEN=xvfb PACE_MS=0 scripts/bench.sh
#   BENCH=desktop DESKTOP_TILES="256 1016" scripts/bench.sh  (the tile desktop alone, no network)
#   BENCH=discovery FLOOD_RATES="300 1000" scripts/bench.sh   the discovered list full, new addresses
#                                        arriving, on each SCREEN
#   BENCH=flood FLOOD_RATES="300 1000" FLOOD_SECONDS=60 scripts/bench.sh   the real program's CPU
#                                        time under a flood of scan replies, on each SCREEN
#   BENCH=roster ROSTER_BUSY="0 6" ROSTER_SCANS=60 scripts/bench.sh   a listed unit in the real
#                                        window under bursts around every scan, beside 0 and 6 busy threads
#   BENCH=downloads DOWNLOAD_SEEDS=40 DOWNLOAD_MINUTES=30 scripts/bench.sh   the downloads' random
#                                        search in virtual time: logs stored / wrong / failed and libraries
#                                        whole / failed / foreign files per mix (DOWNLOAD_MIX picks mixes)
#   BENCH=logdownload LOG_CHUNKS="1 4 16 1024 32768" LOG_FLOOD_SECONDS=60 scripts/bench.sh   the real
#                                        window's monitor downloading a log at each chunk size and under a
#                                        one-byte flood, two more amplifiers on line, on each SCREEN
# The window benchmarks (mainwindow, groups, logdownload) run on each SCREEN: offscreen,
# and xvfb, a virtual X server of WINDOW_SIZE with no window manager, the
# window that size at its corner as if maximised.
# Benchmarks are programs, not tests: they print figures and goals.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
BENCH=${BENCH:-"link mainwindow"}
AMPS=${AMPS:-"1 16 64 254"}
WINDOW_AMPS=${WINDOW_AMPS:-"16 64 128 254"}
GROUP_AMPS=${GROUP_AMPS:-"64 128 254"}
SCREEN=${SCREEN:-"offscreen xvfb"}
WINDOW_SIZE=${WINDOW_SIZE:-1920x1080}
PACE_MS=${PACE_MS:-1000}
DESKTOP_TILES=${DESKTOP_TILES:-"1016"}
BENCH_SECONDS=${BENCH_SECONDS:-10}
HOLD_SECONDS=${HOLD_SECONDS:-0}
GIGLOG_DAYS=${GIGLOG_DAYS:-"1 7 30"}
GIGLOG_WHOLE=${GIGLOG_WHOLE:-0}
FLOOD_RATES=${FLOOD_RATES:-"300 1000"}
FLOOD_SECONDS=${FLOOD_SECONDS:-60}
ROSTER_BUSY=${ROSTER_BUSY:-"0 6"}
ROSTER_SCANS=${ROSTER_SCANS:-60}
DOWNLOAD_SEEDS=${DOWNLOAD_SEEDS:-40}
DOWNLOAD_MINUTES=${DOWNLOAD_MINUTES:-30}
DOWNLOAD_MIX=${DOWNLOAD_MIX:-}
LOG_CHUNKS=${LOG_CHUNKS:-"1 4 16 1024 32768"}
LOG_FLOOD_SECONDS=${LOG_FLOOD_SECONDS:-60}

# Its build waits while another run builds in or tests from that folder.
source scripts/buildfolder.sh
take_build_folder "$BUILD_DIR" "$(command_line scripts/bench.sh "$@")"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(varnolith-ampsim)
for b in $BENCH; do
  case $b in
    flood) targets+=(varnolith bench_discovery) ;;
    *) targets+=("bench_$b") ;;
  esac
done
cmake --build "$BUILD_DIR" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"
release_build_folder

for screen in $SCREEN; do
  case $screen in
    offscreen) ;;
    xvfb)
      for tool in xvfb-run xauth; do
        if ! command -v "$tool" >/dev/null; then
          echo "$tool is missing: run scripts/install-deps.sh" >&2
          exit 1
        fi
      done ;;
    *) echo "unknown SCREEN $screen (offscreen, xvfb)" >&2; exit 1 ;;
  esac
done

source scripts/sandbox.sh
enter_sandbox
export QT_QPA_PLATFORM=offscreen

# A window benchmark inside the private network namespace, on the screen.
on_screen() {
  local screen=$1
  shift
  if [[ $screen == xvfb ]]; then
    scripts/netns.sh env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${WINDOW_SIZE}x24" "$@"
  else
    scripts/netns.sh "$@"
  fi
}

# The program's CPU seconds (user and system) from /proc.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}

# Inside the namespace: the program started as an operator would, then
# FLOOD_SECONDS quiet and FLOOD_SECONDS of flood at each rate, its CPU time
# read before and after each.
flood_program() {
  local log="$TMPDIR/varnolith-flood.log"
  VARNOLITH_TRACE_INSTANCE=1 VARNOLITH_SPLASH_PASSES=0 VARNOLITH_FIRMWARE_INDEX_URL= \
    "$BUILD_DIR/app/varnolith" 2>"$log" &
  local pid=$!
  for _ in $(seq 300); do
    grep -q "window shown" "$log" && break
    sleep 0.1
  done
  sleep 2
  local before after
  before=$(cpu_seconds "$pid"); sleep "$FLOOD_SECONDS"; after=$(cpu_seconds "$pid")
  awk -v a="$before" -v b="$after" -v s="$FLOOD_SECONDS" \
    'BEGIN { printf "  no flood:  %.2f CPU s in %d s, %.3f core\n", b - a, s, (b - a) / s }'
  for rate in $FLOOD_RATES; do
    before=$(cpu_seconds "$pid")
    "$BUILD_DIR/bench/bench_discovery" --send --rate "$rate" --seconds "$FLOOD_SECONDS"
    after=$(cpu_seconds "$pid")
    awk -v a="$before" -v b="$after" -v s="$FLOOD_SECONDS" -v r="$rate" \
      'BEGIN { printf "  %5d/s:   %.2f CPU s in %d s, %.3f core, %.0f us per datagram\n", r, b - a, s, (b - a) / s, (b - a) / s / r * 1e6 }'
  done
  kill "$pid"
  wait "$pid" || true
}
# xvfb-run is a sh script, which drops exported bash functions: the
# functions go in the command's own text.
flood_command="$(declare -f cpu_seconds flood_program); flood_program"
export BUILD_DIR FLOOD_RATES FLOOD_SECONDS

# The operator's tables of several runs (files) as one, a value column each.
join_tables() {
  awk -F'|' '
    FNR == 1 { col++; inside = 0 }
    /^operator.s table at / { amps[col] = $0; sub(/^operator.s table at /, "", amps[col]); sub(/ .*/, "", amps[col]) }
    /^\| measure \| goal \| value \|/ { inside = 1; next }
    inside && /^\|---/ { next }
    inside && /^\|/ {
      if (!($2 in goal)) { order[++rows] = $2; goal[$2] = $3 }
      value[$2, col] = $4
      next
    }
    { inside = 0 }
    END {
      line = "| measure | goal |"; rule = "|---|---|"
      for (c = 1; c <= col; c++) { line = line " " amps[c] " amplifiers |"; rule = rule "---|" }
      print line; print rule
      for (r = 1; r <= rows; r++) {
        line = "|" order[r] "|" goal[order[r]] "|"
        for (c = 1; c <= col; c++) line = line value[order[r], c] "|"
        print line
      }
    }' "$@"
}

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
      for screen in $SCREEN; do
        for n in $WINDOW_AMPS; do
          on_screen "$screen" "$BUILD_DIR/bench/bench_mainwindow" --amps "$n" --seconds "$BENCH_SECONDS" \
            --hold "$HOLD_SECONDS" --size "$WINDOW_SIZE" --ampsim "$BUILD_DIR/sim/varnolith-ampsim" || status=1
        done
      done ;;
    giglog)
      whole=()
      [ "$GIGLOG_WHOLE" = 1 ] && whole=(--whole)
      "$BUILD_DIR/bench/bench_giglog" --days "${GIGLOG_DAYS// /,}" "${whole[@]}" || status=1 ;;
    groups)
      for screen in $SCREEN; do
        tables=()
        for n in $GROUP_AMPS; do
          out="$SANDBOX/groups-$screen-$n.txt"
          on_screen "$screen" "$BUILD_DIR/bench/bench_groups" --amps "$n" --seconds "$BENCH_SECONDS" \
            --pace-ms "$PACE_MS" --size "$WINDOW_SIZE" --ampsim "$BUILD_DIR/sim/varnolith-ampsim" \
            | tee "$out" || status=1
          tables+=("$out")
        done
        if [[ ${#tables[@]} -gt 1 ]]; then
          echo "operator's tables on $screen, window $WINDOW_SIZE, drops $PACE_MS ms apart:"
          join_tables "${tables[@]}"
        fi
      done ;;
    discovery)
      for screen in $SCREEN; do
        on_screen "$screen" "$BUILD_DIR/bench/bench_discovery" --rates "${FLOOD_RATES// /,}" \
          --seconds "$BENCH_SECONDS" --size "$WINDOW_SIZE" || status=1
      done ;;
    flood)
      for screen in $SCREEN; do
        echo "the program on $screen, scan replies from new addresses for $FLOOD_SECONDS s at each rate:"
        on_screen "$screen" bash -c "$flood_command" || status=1
      done ;;
    roster)
      for n in $ROSTER_BUSY; do
        scripts/netns.sh "$BUILD_DIR/bench/bench_roster" --scans "$ROSTER_SCANS" --busy "$n" || status=1
      done ;;
    downloads)
      mix=()
      [[ -n $DOWNLOAD_MIX ]] && mix=(--mix "$DOWNLOAD_MIX")
      scripts/netns.sh "$BUILD_DIR/bench/bench_downloads" --seeds "$DOWNLOAD_SEEDS" \
        --minutes "$DOWNLOAD_MINUTES" "${mix[@]}" || status=1 ;;
    logdownload)
      for screen in $SCREEN; do
        echo "the monitor's log download on $screen, window $WINDOW_SIZE:"
        "$BUILD_DIR/bench/bench_logdownload" --header
        for c in $LOG_CHUNKS; do
          on_screen "$screen" "$BUILD_DIR/bench/bench_logdownload" --chunk-bytes "$c" --size "$WINDOW_SIZE" \
            --ampsim "$BUILD_DIR/sim/varnolith-ampsim" || status=1
        done
        if [[ $LOG_FLOOD_SECONDS != 0 ]]; then
          on_screen "$screen" "$BUILD_DIR/bench/bench_logdownload" --flood-seconds "$LOG_FLOOD_SECONDS" \
            --size "$WINDOW_SIZE" --ampsim "$BUILD_DIR/sim/varnolith-ampsim" || status=1
        fi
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
