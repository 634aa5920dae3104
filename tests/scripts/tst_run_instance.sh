#!/usr/bin/env bash
# scripts/run.sh finds a running Varnolith of the user as every start of the
# program finds it (its answer, its lock), with the real program: a
# program of the user's in namespaces of its own (a test's) is none, an
# instance with the demo's temp folder is found and raised, one that does
# not answer is said, and asking leaves nothing behind. It runs on a copy
# in a scratch tree, with stub build, namespace and package scripts.
source "$(dirname "$0")/checks.sh"

program=${VARNOLITH_BINARY:-}
if [[ ! -x "$program" ]]; then
  echo "FAIL: no program to run (VARNOLITH_BINARY names none)"
  exit 1
fi
TREE=$WORK/tree
mkdir -p "$TREE/scripts" "$TREE/build/app" "$TREE/build/sim"
cp "$SCRIPTS/run.sh" "$SCRIPTS/buildfolder.sh" "$TREE/scripts/"
stub_script install-deps.sh 'exit 0'
stub_script build.sh 'echo "build $*" >>"$WORK/calls"'
stub_script netns.sh '[[ $1 == --check ]] || echo demo >>"$WORK/calls"'
# Built already: the real program, a stand-in amplifier.
ln -s "$program" "$TREE/build/app/varnolith"
printf '#!/bin/sh\n' >"$TREE/build/sim/varnolith-ampsim"
chmod +x "$TREE/build/sim/varnolith-ampsim"

export WORK HOME=$WORK/home QT_QPA_PLATFORM=offscreen VARNOLITH_FIRMWARE_INDEX_URL= VARNOLITH_SPLASH_PASSES=1000
export XDG_RUNTIME_DIR=$WORK/run
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR"
run_demo() { run_case "$1" bash "$TREE/scripts/run.sh"; }
not() { ! "$@"; }
# Bounded waits for what a program says (its log, traced).
said() {
  local i
  for ((i = 0; i < 1800; i++)); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
started=()
start_program() { # log, then the command
  local log=$1
  shift
  VARNOLITH_TRACE_INSTANCE=1 "$@" 2>"$log" &
  started+=($!)
}
trap 'kill -KILL "${started[@]}" 2>/dev/null; rm -rf "$WORK"' EXIT
no_key_files() { ! compgen -G "$TMPDIR/qipc_*" >/dev/null; }

# As scripts/test.sh runs the program: another temp folder, its own
# network and IPC namespaces.
mkdir -p "$WORK/test-tmp" && mkdir -p -m 700 "$WORK/test-run"
case_name="a test's program"
start_program "$WORK/test.log" env TMPDIR="$WORK/test-tmp" XDG_RUNTIME_DIR="$WORK/test-run" \
  "$SCRIPTS/netns.sh" --own-ipc "$program"
check "a test's program runs" said "$WORK/test.log" "varnolith: window shown"
run_demo "beside a test's program"
check "the demo starts" has "$CALLS" "demo"
check "saying nothing of it" not has "$ERR" "already running"
check "the test's program was not knocked at" not grep -q "showUp" "$WORK/test.log"
check "asking left no lock behind" no_key_files

case_name="an instance"
start_program "$WORK/instance.log" "$TREE/build/app/varnolith"
instance=${started[-1]}
check "an instance runs" said "$WORK/instance.log" "varnolith: window shown"
run_demo "beside an instance with its temp folder"
check "refused" test "$STATUS" -eq 1
check "says it runs" has "$ERR" "Varnolith is already running: its window was brought forward"
check "starts no demo" not has "$CALLS" "demo"
check "its window was raised" said "$WORK/instance.log" "varnolith: showUp"

kill -STOP "$instance"
run_demo "beside a stopped instance"
check "refused" test "$STATUS" -eq 1
check "the program's own line" has "$ERR" "varnolith: the instance does not answer (stopped or ending): process $instance"
check "and the demo's" has "$ERR" "The demo is not started"
check "starts no demo" not has "$CALLS" "demo"
kill -CONT "$instance"
kill -TERM "$instance"
wait "$instance"
check "the instance ended cleanly" test $? -eq 0

case_name="a test's program"
kill -TERM "${started[0]}"
wait "${started[0]}"
check "ends cleanly" test $? -eq 0

run_demo "once it has ended"
check "the demo starts" has "$CALLS" "demo"
check "asking left no lock behind" no_key_files

# Without a display it can open, the program cannot tell: it says so in a
# line and a status of its own, where the toolkit would abort, and the demo
# passes that on. (Nothing listens at X display 5999 in the test's network
# namespace.)
no_display=(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE -u DISPLAY)
unreachable=:5999
for display in "" 127.0.0.1$unreachable; do
  given=()
  [[ -n $display ]] && given=(DISPLAY=$display)
  run_case "asked with ${display:-no display}" "${no_display[@]}" "${given[@]}" "$program" --find-instance
  check "a status of its own, no abort" test "$STATUS" -eq 4
  if [[ -n $display ]]; then
    check "its line" has "$ERR" "varnolith: cannot tell whether an instance runs: no display can be opened here (DISPLAY=$display)"
  else
    check "its line" has "$ERR" "varnolith: cannot tell whether an instance runs: no display can be opened here (neither DISPLAY nor WAYLAND_DISPLAY is set)"
  fi
  check "said once" test "$(grep -c '^varnolith: ' <<<"$ERR")" -eq 1
  check "asking left no lock behind" no_key_files
done
run_case "a demo with a display it cannot open" "${no_display[@]}" DISPLAY=127.0.0.1$unreachable bash "$TREE/scripts/run.sh"
check "refused" test "$STATUS" -eq 1
check "the program's line" has "$ERR" "varnolith: cannot tell whether an instance runs: no display can be opened here"
check "and the demo's" has "$ERR" "The demo is not started: Varnolith cannot open a display here, as said above."
check "not that it cannot tell why" not has "$ERR" "Cannot tell whether Varnolith already runs"
check "starts no demo" not has "$CALLS" "demo"

finish
