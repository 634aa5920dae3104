#!/usr/bin/env bash
# scripts/run.sh checks the demo's temp and runtime folders before it builds:
# a runtime folder named by XDG_RUNTIME_DIR as the one it makes itself (a
# folder of the user's own, mode 0700, no link), and every command it
# suggests pastes back into a shell as it reads, blanks and all. It runs on a
# copy in a scratch tree, with stub build, namespace and package scripts.
source "$(dirname "$0")/checks.sh"

TREE=$WORK/tree
mkdir -p "$TREE/scripts"
cp "$SCRIPTS/run.sh" "$SCRIPTS/buildfolder.sh" "$TREE/scripts/"
stub_script install-deps.sh 'exit 0'
stub_script build.sh 'echo "build $*" >>"$WORK/calls"'
# The demo itself: what it was handed.
stub_script netns.sh '[[ $1 == --check ]] || echo "demo XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" >>"$WORK/calls"'
export WORK
# Whatever display this runs on (or none).
export QT_QPA_PLATFORM=offscreen
run_demo() { run_case "$1" env -u XDG_RUNTIME_DIR ${2:+"XDG_RUNTIME_DIR=$2"} bash "$TREE/scripts/run.sh"; }
not() { ! "$@"; }
built() { has "$CALLS" "build"; }
# The command the text gives in parentheses, starting with its first word.
suggested() { sed -n "s/.*(\($1 [^)]*\)).*/\1/p" <<<"$ERR" | head -n 1; }
# Runs a suggested command as a pasted line, in a folder of its own.
paste_in() {
  mkdir -p "$WORK/paste" && (cd "$WORK/paste" && bash -c "$1")
}
mode() { stat -c %a "$1"; }

given="$WORK/my run"
mkdir -m 755 "$given"
run_demo "given folder, mode 755 (as mkdir makes it)" "$given"
check "refused" test "$STATUS" -eq 1
check "names the folder, its origin and mode" has "$ERR" "The runtime folder $given (named by XDG_RUNTIME_DIR) has mode 755"
check "builds nothing" not built
check "starts nothing" not has "$CALLS" "demo"
command=$(suggested chmod)
check "suggests chmod, quoted" test "$command" = "chmod 700 $(printf %q "$given")"
paste_in "$command"
check "the pasted command closes that folder" test "$(mode "$given")" = 700
check "and leaves the paste folder alone" test -z "$(ls -A "$WORK/paste")"

run_demo "given folder, now mode 700" "$given"
check "not refused for its folder" not has "$ERR" "runtime folder"
check "the demo gets it" has "$CALLS" "demo XDG_RUNTIME_DIR=$given"

ln -s "$given" "$WORK/link"
run_demo "given link to an own folder" "$WORK/link"
check "refused" test "$STATUS" -eq 1
check "says it is a link" has "$ERR" "(named by XDG_RUNTIME_DIR) is a link, not a folder"
check "and what else to do" has "$ERR" "unset XDG_RUNTIME_DIR"
check "builds nothing" not built

run_demo "given folder missing" "$WORK/gone/run"
check "refused" test "$STATUS" -eq 1
command=$(suggested mkdir)
check "suggests mkdir" test "$command" = "mkdir -p -m 700 $(printf %q "$WORK/gone/run")"
paste_in "$command"
check "the pasted command makes it, mode 700" test "$(mode "$WORK/gone/run")" = 700
check "builds nothing" not built

foreign=$WORK/foreign
mkdir -m 700 "$foreign"
if chown 65534:65534 "$foreign" 2>/dev/null; then
  run_demo "given folder of another user" "$foreign"
  check "refused" test "$STATUS" -eq 1
  check "names its owner" has "$ERR" "(named by XDG_RUNTIME_DIR) belongs to user $(stat -c %U "$foreign"), not to you"
  check "builds nothing" not built
else
  echo "SKIP: cannot give a folder to another user here (not root, or root of a user namespace)"
fi

# TMPDIR with blanks that does not exist: the mkdir given makes exactly it.
missing="$WORK/my missing tmp"
TMPDIR=$missing run_demo "TMPDIR with blanks, missing"
check "refused" test "$STATUS" -eq 1
command=$(suggested mkdir)
check "suggests mkdir -p, quoted" test "$command" = "mkdir -p $(printf %q "$missing")"
paste_in "$command"
check "the pasted command makes that folder" test -d "$missing"
check "and nothing in the paste folder" test -z "$(ls -A "$WORK/paste")"
check "nor beside it" test "$(ls -A "$WORK" | grep -c '^my ')" -eq 2

# Its own runtime folder in that temp folder, open to others: the chmod
# given closes that one.
mkdir -m 755 "$missing/runtime-$(id -un)"
TMPDIR=$missing run_demo "own runtime folder open to others, TMPDIR with blanks"
check "refused" test "$STATUS" -eq 1
command=$(suggested chmod)
paste_in "$command"
check "the pasted command closes it" test "$(mode "$missing/runtime-$(id -un)")" = 700

finish
