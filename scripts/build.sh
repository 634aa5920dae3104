#!/usr/bin/env bash
# Installs what is missing and builds into $BUILD_DIR (default: build), with
# all cores unless CMAKE_BUILD_PARALLEL_LEVEL says how many: everything, or
# only the targets named (and what they need). Arguments starting with -D go
# to the configure step (scripts/test.sh --asan passes the sanitizer flags).
#   scripts/build.sh [-DNAME=VALUE...] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

# A folder it cannot write, or one another run builds in, is said before
# anything is installed.
BUILD_DIR=${BUILD_DIR:-build}
source scripts/buildfolder.sh
take_build_folder "$BUILD_DIR" "$(command_line scripts/build.sh "$@")"

scripts/install-deps.sh

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
configure=()
targets=()
for arg in "$@"; do
  if [[ "$arg" == -D* ]]; then
    configure+=("$arg")
  else
    targets+=("$arg")
  fi
done
# Once configured, the build itself configures again when a CMakeLists.txt changes.
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" || ${#configure[@]} -gt 0 ]]; then
  echo "Configuring the build in $BUILD_DIR/ (cmake)..."
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING ${configure[@]+"${configure[@]}"}
fi
if [[ ${#targets[@]} -gt 0 ]]; then
  echo "Building ${#targets[@]} targets (${targets[*]}) with $jobs jobs; only what changed is compiled again..."
  cmake --build "$BUILD_DIR" --parallel "$jobs" --target "${targets[@]}"
else
  echo "Building everything (the program, the simulated amplifier, tests and benchmarks) with $jobs jobs;"
  echo "the first build takes many minutes, later ones compile only what changed..."
  cmake --build "$BUILD_DIR" --parallel "$jobs"
fi
