#!/usr/bin/env bash
# Installs what is missing, builds everything (all cores, or
# CMAKE_BUILD_PARALLEL_LEVEL) and runs every test inside a private network
# namespace (as many at once as cores, or CTEST_PARALLEL_LEVEL). Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR="$BUILD_DIR" scripts/build.sh

# Every test runs through scripts/run-test.sh, in a network namespace and
# home folders of its own; this sandbox only covers ctest itself.
source scripts/sandbox.sh
enter_sandbox
export QT_QPA_PLATFORM=offscreen

ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
