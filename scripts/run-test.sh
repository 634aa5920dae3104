#!/usr/bin/env bash
# Runs one test executable the way CTest does: in a private network namespace
# of its own, with its own home, XDG folders and TMPDIR, so tests that run side
# by side never share settings, data folders, single-instance keys or ports,
# and what it leaves in semaphores or shared memory is gone when it ends.
#   scripts/run-test.sh <test executable> [args...]
set -euo pipefail

source "$(dirname "$0")/sandbox.sh"
enter_sandbox
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

# Not exec: the trap must clean the sandbox when the test ends. The test's
# semaphores and shared memory go with its IPC namespace.
"$(dirname "$0")/netns.sh" --own-ipc "$@"
