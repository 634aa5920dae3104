# Sourced by the script tests: a scratch folder with stub commands put first
# on PATH, and checks that count failures instead of stopping at the first.
set -uo pipefail
SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/scripttest.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# What the scripts under test write into TMPDIR goes with it.
export TMPDIR=$WORK
# The scripts under test get their defaults, not the settings of the run
# that started these tests (BUILD_DIR=build scripts/test.sh --asan).
unset BUILD_DIR CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL VARNOLITH_BUILD_LOCK
STUBS=$WORK/stubs
mkdir -p "$STUBS"
failures=0

# stub <name> <body>: a command of that name that runs the bash body.
stub() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$STUBS/$1"
  chmod +x "$STUBS/$1"
}

# stub_script <name> <body>: in a scratch copy of the tree ($TREE), one of
# its scripts replaced by a stub that runs the bash body.
stub_script() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$TREE/scripts/$1"
  chmod +x "$TREE/scripts/$1"
}

# check <what> <test command...>
check() {
  local what=$1
  shift
  if "$@"; then
    echo "PASS: $case_name: $what"
  else
    echo "FAIL: $case_name: $what"
    failures=$((failures + 1))
  fi
}

# run_case <name> <command...>: runs it with the stubs first on PATH and keeps
# its status, standard output and error (OUT, ERR) and all of it (ALL).
run_case() {
  case_name=$1
  shift
  rm -f "$WORK/calls"
  PATH="$STUBS:$PATH" "$@" >"$WORK/out" 2>"$WORK/err"
  STATUS=$?
  OUT=$(cat "$WORK/out")
  ERR=$(cat "$WORK/err")
  ALL=$(cat "$WORK/out" "$WORK/err")
  CALLS=$(cat "$WORK/calls" 2>/dev/null)
}

lines() { [[ -z "$1" ]] && echo 0 || printf '%s\n' "$1" | wc -l; }
has() { [[ "$1" == *"$2"* ]]; }

finish() {
  if ((failures)); then
    echo "$failures checks failed"
    exit 1
  fi
  echo "all checks passed"
}
