#!/usr/bin/env bash
# Installs what is missing, builds everything (all cores, or
# CMAKE_BUILD_PARALLEL_LEVEL) and runs every test inside a private network
# namespace (as many at once as cores, or CTEST_PARALLEL_LEVEL). Exits
# non-zero on any failure.
#
#   scripts/test.sh [--asan] [ctest options...]
#
# --asan builds into build-asan (or $BUILD_DIR) with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first finding ends its test as a failure.
# Everything else is passed to ctest, e.g. -R tst_client.
set -euo pipefail
cd "$(dirname "$0")/.."

ASAN=0
CTEST_ARGS=()
for arg in "$@"; do
  if [[ "$arg" == --asan ]]; then
    ASAN=1
  else
    CTEST_ARGS+=("$arg")
  fi
done

# The tests make their folders in the temp folder: a TMPDIR that names no
# folder is said now, not after a build that can take the better part of an
# hour (the commands are quoted as the shell takes them back).
if [[ -n "${TMPDIR:-}" && ! -d "$TMPDIR" ]]; then
  if [[ -e "$TMPDIR" || -L "$TMPDIR" ]]; then
    echo "TMPDIR names $TMPDIR, which is not a folder: set TMPDIR to a folder, or unset it (unset TMPDIR), and run the tests again." >&2
  else
    echo "TMPDIR names $TMPDIR, which does not exist: make that folder (mkdir -p $(printf %q "$TMPDIR")), or unset TMPDIR (unset TMPDIR), and run the tests again." >&2
  fi
  exit 1
fi

# Every test runs in a private network namespace: say before the build if
# none can be made here.
scripts/netns.sh --check

# The build's type and its compiler flags: a sanitizer build, or none.
SANITIZE=
if (( ASAN )); then
  BUILD_DIR=${BUILD_DIR:-build-asan}
  SANITIZE="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
else
  BUILD_DIR=${BUILD_DIR:-build}
fi
CONFIGURATION=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=$SANITIZE"
               "-DCMAKE_EXE_LINKER_FLAGS=$SANITIZE" "-DCMAKE_SHARED_LINKER_FLAGS=$SANITIZE")

# A build folder it cannot write is said now; one another run builds in or
# tests from is waited for (it would break both runs), and this run holds it
# until its tests are done.
source scripts/buildfolder.sh
take_build_folder "$BUILD_DIR" "$(command_line scripts/test.sh "$@")"

# A run with nothing changed since the last complete build skips the build,
# whose checks of some 120 programs alone take half a minute: that build was
# of the same configuration (the mark holds it), and no file or folder (a
# removed file changes its folder) is newer than the mark it left. The mark
# is taken as the build starts, so an edit during it counts.
built_mark() { echo "$BUILD_DIR/.varnolith-built"; }
same_configuration() { [[ -f "$(built_mark)" && "$(cat "$(built_mark)")" == "${CONFIGURATION[*]}" ]]; }
changed() {
  same_configuration && [[ -f "$BUILD_DIR/CMakeCache.txt" ]] || return 0
  [[ -n $(find . \( -type d \( -name .git -o -name 'build*' \) -o -path "./${BUILD_DIR#./}" -o -path ./screenshots \) -prune \
                 -o -newer "$(built_mark)" -print -quit) ]]
}
build() {
  if ! changed; then
    scripts/install-deps.sh
    echo "Nothing changed since the last build in $BUILD_DIR/: no build needed."
    return
  fi
  # A folder last built (or maybe built) another way is configured anew.
  local configure=()
  same_configuration || configure=("${CONFIGURATION[@]}")
  rm -f "$(built_mark)"
  mkdir -p "$BUILD_DIR"
  echo "${CONFIGURATION[*]}" >"$BUILD_DIR/.varnolith-building"
  BUILD_DIR="$BUILD_DIR" scripts/build.sh ${configure[@]+"${configure[@]}"}
  mv "$BUILD_DIR/.varnolith-building" "$(built_mark)"
}

build

if (( ASAN )); then
  # Leak detection stays on; scripts/lsan.supp names the leaks that are Qt's.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

# Every test runs through scripts/run-test.sh, in a network namespace and
# home folders of its own; this sandbox only covers ctest itself.
source scripts/sandbox.sh
enter_sandbox
export QT_QPA_PLATFORM=offscreen

status=0
# The tests get neither the lock's descriptor nor its mark: a test that
# runs these scripts takes locks of its own.
(
  release_build_folder
  ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" ${CTEST_ARGS[@]+"${CTEST_ARGS[@]}"}
) || status=$?

# ctest shows a passing test's output only with -V: the rows it skipped (a
# row that cannot run here, with its reason) are said here instead.
log="$BUILD_DIR/Testing/Temporary/LastTest.log"
if [[ -f "$log" ]]; then
  skipped=$(grep -E '^SKIP +: ' "$log" | sed -E 's/^SKIP +: //' | sort -u || true)
  if [[ -n "$skipped" ]]; then
    echo "Skipped here ($(printf '%s\n' "$skipped" | wc -l) rows; each says why; ctest -V shows them in place):"
    printf '%s\n' "$skipped" | sed 's/^/  /'
  fi
fi
exit "$status"
