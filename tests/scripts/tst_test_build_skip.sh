#!/usr/bin/env bash
# scripts/test.sh skips the build when nothing changed since its last complete
# build, and builds again after any edit, removal or failed build; a TMPDIR
# that names no folder is said before the build; the rows the tests skipped
# are listed after them. It runs on a copy in a scratch tree, with stub build,
# namespace and package scripts and a stub ctest.
source "$(dirname "$0")/checks.sh"

TREE=$WORK/tree
mkdir -p "$TREE/scripts" "$TREE/src"
cp "$SCRIPTS/test.sh" "$SCRIPTS/sandbox.sh" "$SCRIPTS/buildfolder.sh" "$TREE/scripts/"
echo one >"$TREE/src/a.cpp"
echo two >"$TREE/src/b.cpp"
stub_script netns.sh 'exit 0'
stub_script install-deps.sh 'exit 0'
# A build leaves its cache behind and fails when STUB_BUILD_FAILS is set.
stub_script build.sh '
echo "build $BUILD_DIR $*" >>"$WORK/calls"
mkdir -p "$BUILD_DIR" && touch "$BUILD_DIR/CMakeCache.txt"
[[ -z ${STUB_BUILD_FAILS:-} ]]'
# The stub ctest logs a skipped row, as QtTest writes one, into the build's
# test log.
stub ctest '
echo "ctest" >>"$WORK/calls"
mkdir -p "$2/Testing/Temporary"
printf "SKIP   : TestX::row(as root) needs root\n   Loc: [x.cpp(1)]\nPASS   : TestX::other()\n" >"$2/Testing/Temporary/LastTest.log"'
export WORK

built() { grep -q "^build $1" "$WORK/calls" 2>/dev/null; }
tested() { grep -qx ctest "$WORK/calls" 2>/dev/null; }
not() { ! "$@"; }

run_case "first run" bash "$TREE/scripts/test.sh"
check "succeeds" test "$STATUS" -eq 0
check "builds" built build
check "tests" tested

check "lists the skipped rows with why" has "$OUT" "  TestX::row(as root) needs root"

# (An edit first, so that a build would be due.)
echo edited >>"$TREE/src/b.cpp"
missing="$WORK/a missing tmp"
TMPDIR=$missing run_case "TMPDIR missing" bash "$TREE/scripts/test.sh"
check "fails" test "$STATUS" -eq 1
check "before the build" not built build
check "runs no test" not tested
check "says what to do" has "$ERR" "TMPDIR names $missing, which does not exist: make that folder (mkdir -p $(printf %q "$missing")), or unset TMPDIR (unset TMPDIR)"
TMPDIR=$TREE/src/a.cpp run_case "TMPDIR a file" bash "$TREE/scripts/test.sh"
check "fails" test "$STATUS" -eq 1
check "before the build" not built build
check "says so" has "$ERR" "which is not a folder"
run_case "then with a temp folder" bash "$TREE/scripts/test.sh"
check "builds" built build

run_case "nothing changed" bash "$TREE/scripts/test.sh"
check "succeeds" test "$STATUS" -eq 0
check "does not build" not built build
check "says so" has "$OUT" "no build needed"
check "tests" tested

touch "$TREE/build/objects.o"
run_case "only the build folder changed" bash "$TREE/scripts/test.sh"
check "does not build" not built build

echo changed >>"$TREE/src/a.cpp"
run_case "a source edited" bash "$TREE/scripts/test.sh"
check "builds" built build

rm "$TREE/src/b.cpp"
run_case "a source removed" bash "$TREE/scripts/test.sh"
check "builds" built build

touch "$TREE/src/a.cpp"
STUB_BUILD_FAILS=1 run_case "the build fails" bash "$TREE/scripts/test.sh"
check "fails" test "$STATUS" -ne 0
check "runs no test" not tested
run_case "after a failed build" bash "$TREE/scripts/test.sh"
check "builds again" built build
run_case "then nothing changed" bash "$TREE/scripts/test.sh"
check "does not build" not built build

run_case "the sanitizer build" bash "$TREE/scripts/test.sh" --asan
check "builds its own folder" built build-asan
run_case "the sanitizer build again" bash "$TREE/scripts/test.sh" --asan
check "does not build" not built build-asan

# One folder, two configurations: neither run takes the other's build.
built_with() { grep -q -- "^build $1 .*$2" "$WORK/calls" 2>/dev/null; }
# (The sanitizer's folder just made changed the tree's top folder.)
run_case "a plain run brings its build up to date" bash "$TREE/scripts/test.sh"
BUILD_DIR=build run_case "a sanitizer run in the plain build's folder" bash "$TREE/scripts/test.sh" --asan
check "builds with the sanitizer" built_with build "-DCMAKE_CXX_FLAGS=-fsanitize=address"
check "does not say no build needed" not has "$OUT" "no build needed"
run_case "a plain run after it" bash "$TREE/scripts/test.sh"
check "builds without the sanitizer" built_with build "-DCMAKE_CXX_FLAGS= "
run_case "the plain run again" bash "$TREE/scripts/test.sh"
check "does not build" not built build
run_case "the sanitizer build in its own folder still" bash "$TREE/scripts/test.sh" --asan
check "does not build" not built build-asan

finish
