#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/fuzz_*.cpp) with clang in build-fuzz and
# runs each for a bounded time on a scratch copy of its seed corpus, then
# prints what libFuzzer reports. The committed corpus is only changed with
# --merge, which adds the scratch inputs that bring new coverage.
#
#   scripts/fuzz.sh [-t SECONDS | SECONDS] [--merge] [--keep] [TARGET...]
#
#   -t, --time SECONDS  run time per target (default 600)
#   --merge             merge new coverage into fuzz/corpus/<target>/
#   --keep              keep the scratch folders (crash inputs are always kept)
#   TARGET              e.g. fuzz_preset; default: every fuzz/fuzz_*.cpp
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_JOBS (build jobs),
# FUZZ_ARGS (extra libFuzzer options, given last so they win).
# Exits non-zero when a target finds a crash, leak, time-out or memory blow-up.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=600
MERGE=0
KEEP=0
TARGETS=()
while [ $# -gt 0 ]; do
    case "$1" in
        -t|--time) SECONDS_PER_TARGET=${2:?missing seconds}; shift 2 ;;
        --time=*) SECONDS_PER_TARGET=${1#--time=}; shift ;;
        --merge) MERGE=1; shift ;;
        --keep) KEEP=1; shift ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
        [0-9]*) SECONDS_PER_TARGET=$1; shift ;;
        *) TARGETS+=("$(basename "${1%.cpp}")"); shift ;;
    esac
done
case "$SECONDS_PER_TARGET" in
    ''|*[!0-9]*) echo "fuzz.sh: time must be a whole number of seconds" >&2; exit 2 ;;
esac

if [ ${#TARGETS[@]} -eq 0 ]; then
    for f in fuzz/fuzz_*.cpp; do
        [ -e "$f" ] && TARGETS+=("$(basename "$f" .cpp)")
    done
fi
if [ ${#TARGETS[@]} -eq 0 ]; then
    echo "fuzz.sh: no fuzz targets found" >&2
    exit 2
fi
for t in "${TARGETS[@]}"; do
    case "$t" in
        fuzz_*) [ -f "fuzz/$t.cpp" ] || { echo "fuzz.sh: no fuzz/$t.cpp" >&2; exit 2; } ;;
        *) echo "fuzz.sh: target names start with fuzz_ ($t)" >&2; exit 2 ;;
    esac
done

# The whole build is instrumented for coverage and AddressSanitizer, so the
# fuzzers see inside the library code, not only their own file; the fuzz
# targets themselves add -fsanitize=fuzzer (fuzz/CMakeLists.txt).
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SAN_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNOLITH_BUILD_FUZZ=ON -DVARNOLITH_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$SAN_FLAGS" >/dev/null
cmake --build "$BUILD_DIR" --parallel "${FUZZ_JOBS:-$(nproc)}" --target "${TARGETS[@]}"

export QT_QPA_PLATFORM=offscreen LC_ALL=C
# A leak found after an input fails the run like a crash does.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}

SCRATCH_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/varnolith-fuzz.XXXXXX")
FAILED=()
SUMMARY=()
for t in "${TARGETS[@]}"; do
    bin="$BUILD_DIR/fuzz/$t"
    seeds="fuzz/corpus/$t"
    work="$SCRATCH_ROOT/$t"
    mkdir -p "$work/corpus" "$work/artifacts"
    if [ -d "$seeds" ]; then
        cp -R "$seeds/." "$work/corpus/"
    fi
    echo "== $t: ${SECONDS_PER_TARGET} s on $(find "$work/corpus" -type f | wc -l) seed inputs"
    status=0
    # shellcheck disable=SC2086
    "$bin" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
        -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=10 \
        -artifact_prefix="$work/artifacts/" ${FUZZ_ARGS:-} \
        "$work/corpus" >"$work/log.txt" 2>&1 || status=$?

    last=$(grep -E '^#[0-9]+' "$work/log.txt" | tail -n 1 || true)
    stats=$(grep -E '^stat::' "$work/log.txt" | tr '\n' ' ' || true)
    echo "   $last"
    echo "   $stats"
    if [ $status -ne 0 ]; then
        FAILED+=("$t")
        echo "   FAILED (exit $status); log and crash inputs kept in $work"
        { grep -E 'ERROR|SUMMARY|Test unit written' "$work/log.txt" || true; } | head -n 10 | sed 's/^/   /'
        SUMMARY+=("$t: FAILED, see $work")
        continue
    fi
    if [ $MERGE -eq 1 ]; then
        mkdir -p "$seeds"
        before=$(find "$seeds" -type f | wc -l)
        "$bin" -merge=1 "$seeds" "$work/corpus" >"$work/merge.txt" 2>&1 \
            || echo "   merge failed, see $work/merge.txt"
        after=$(find "$seeds" -type f | wc -l)
        echo "   merged $((after - before)) new inputs into $seeds"
    fi
    SUMMARY+=("$t: ok, $(echo "$last" | grep -oE 'cov: [0-9]+' || echo 'cov: ?'), \
$(echo "$stats" | grep -oE 'stat::number_of_executed_units: [0-9]+' | sed 's/stat::number_of_executed_units:/execs/' || echo 'execs ?')")
    [ $KEEP -eq 1 ] || rm -rf "$work"
done

echo
echo "== summary"
printf '   %s\n' "${SUMMARY[@]}"
if [ ${#FAILED[@]} -eq 0 ] && [ $KEEP -eq 0 ]; then
    rmdir "$SCRATCH_ROOT" 2>/dev/null || true
elif [ $KEEP -eq 1 ]; then
    echo "   scratch folders: $SCRATCH_ROOT"
fi
[ ${#FAILED[@]} -eq 0 ]
