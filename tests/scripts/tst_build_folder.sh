#!/usr/bin/env bash
# The build folder: a second scripts/test.sh on the same folder waits for the
# first, saying for which process, instead of breaking its build; a build
# folder that cannot be written (a read-only clone) is said before anything
# is built, with a command that works. It runs on a copy in a scratch tree
# with the real test.sh and build.sh, and stub cmake, ctest, namespace and
# package scripts.
source "$(dirname "$0")/checks.sh"

TREE=$WORK/tree
mkdir -p "$TREE/scripts" "$TREE/src"
cp "$SCRIPTS/test.sh" "$SCRIPTS/build.sh" "$SCRIPTS/run.sh" "$SCRIPTS/sandbox.sh" "$SCRIPTS/buildfolder.sh" "$TREE/scripts/"
echo one >"$TREE/src/a.cpp"
stub_script netns.sh 'exit 0'
stub_script install-deps.sh 'exit 0'
# The build of run STUB_RUN; it waits for a line on STUB_HOLD when given.
stub cmake '
if [[ $1 == --build ]]; then
  echo "start $STUB_RUN" >>"$WORK/calls"
  [[ -z ${STUB_HOLD:-} ]] || read -r _ <"$STUB_HOLD"
  echo "end $STUB_RUN" >>"$WORK/calls"
else
  touch "$BUILD_DIR/CMakeCache.txt"
fi'
stub ctest '
echo "ctest $STUB_RUN" >>"$WORK/calls"
[[ ! -e /proc/self/fd/9 ]] || echo "ctest holds the lock" >>"$WORK/calls"'
export WORK
not() { ! "$@"; }
# Waits until the file has the text, or the process has ended.
wait_for() {
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.05
  done
}

case_name="two runs in one build folder"
mkfifo "$WORK/hold"
exec 8<>"$WORK/hold"  # so that the line below never blocks
(cd "$TREE" && STUB_RUN=first STUB_HOLD=$WORK/hold PATH="$STUBS:$PATH" exec bash scripts/test.sh -R x \
   >"$WORK/first.out" 2>"$WORK/first.err") &
first=$!
check "the first builds" wait_for "$WORK/calls" "start first" "$first"
(cd "$TREE" && STUB_RUN=second PATH="$STUBS:$PATH" exec bash scripts/test.sh \
   >"$WORK/second.out" 2>"$WORK/second.err") &
second=$!
check "the second says it waits" wait_for "$WORK/second.err" "waiting until it ends" "$second"
ERR=$(cat "$WORK/second.err")
check "for the first, by process and command" has "$ERR" "The build folder build/ is in use by another run, process $first (scripts/test.sh -R x):"
check "with a folder of its own as the way out" has "$ERR" "(BUILD_DIR=build-2 scripts/test.sh)"
check "while the first builds alone" test "$(grep -c '^start' "$WORK/calls")" -eq 1
echo go >&8
wait "$first"
check "the first succeeds" test $? -eq 0
wait "$second"
check "the second succeeds" test $? -eq 0
check "after the first's build and tests" test "$(cat "$WORK/calls")" = "$(printf '%s\n' "start first" "end first" "ctest first" "ctest second")"
check "saying it goes on" has "$(cat "$WORK/second.err")" "The build folder build/ is free now: going on."
check "the first said nothing of a lock" test -z "$(cat "$WORK/first.err")"
check "and the lock is free after them" flock -n "$TREE/build/.varnolith-lock" true

# A read-only clone, as a bind mount in a mount namespace of its own.
ro() {
  unshare -rm bash -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && cd "$1" && "${@:2}"' \
    ro "$TREE" "$TREE" "$@"
}
if ! why=$(ro true 2>&1); then
  echo "SKIP: cannot mount the clone read-only here (${why##*: })"
  finish
  exit
fi
export HOME=$WORK/home
mkdir -p "$HOME"
for script in test.sh run.sh; do
  rm -rf "$TREE/build" "$WORK/calls"
  QT_QPA_PLATFORM=offscreen STUB_RUN=$script run_case "a read-only clone, $script" ro bash "scripts/$script"
  check "refused" test "$STATUS" -eq 1
  check "saying why, before any build" has "$ERR" "Cannot write the build folder build/ in this clone ($TREE) (Read-only file system)"
  check "builds nothing" test -z "$CALLS"
  command="BUILD_DIR=$HOME/varnolith-build scripts/$script"
  check "says what to do" has "$ERR" "Clone the repository to a place you can write to, or build elsewhere ($command)."
  if [[ $script == test.sh ]]; then
    STUB_RUN=pasted run_case "the command it gives, pasted" ro bash -c "$command"
    check "builds and tests" test "$CALLS" = "$(printf '%s\n' "start pasted" "end pasted" "ctest pasted")"
    check "in that folder" test -f "$HOME/varnolith-build/CMakeCache.txt"
  fi
done

finish
