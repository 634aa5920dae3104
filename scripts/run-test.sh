#!/usr/bin/env bash
# Runs one test executable the way CTest does: in a private network namespace
# of its own, with its own home, XDG folders and TMPDIR, so tests that run side
# by side never share settings, data folders, single-instance keys or ports.
#   scripts/run-test.sh <test executable> [args...]
set -euo pipefail

SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/varnolith-test.XXXXXX")
trap 'rm -rf "$SANDBOX"' EXIT
mkdir -p "$SANDBOX/tmp" "$SANDBOX/run" "$SANDBOX/config" "$SANDBOX/data" "$SANDBOX/cache"
chmod 700 "$SANDBOX/run"

export HOME="$SANDBOX" TMPDIR="$SANDBOX/tmp" XDG_RUNTIME_DIR="$SANDBOX/run" \
       XDG_CONFIG_HOME="$SANDBOX/config" XDG_DATA_HOME="$SANDBOX/data" XDG_CACHE_HOME="$SANDBOX/cache"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" LC_ALL=C TZ=UTC

# Not exec: the trap must clean the sandbox when the test ends.
"$(dirname "$0")/netns.sh" "$@"
