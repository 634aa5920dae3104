#!/usr/bin/env bash
# Installs what is missing and builds everything into $BUILD_DIR (default:
# build), with all cores unless CMAKE_BUILD_PARALLEL_LEVEL says how many.
# Arguments go to the configure step (scripts/test.sh --asan passes the
# sanitizer flags this way).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
