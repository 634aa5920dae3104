#!/usr/bin/env bash
# scripts/install-deps.sh against stub apt-get, dpkg-query and id: what it
# prints, how often it updates the package lists, what it says when apt fails.
source "$(dirname "$0")/checks.sh"

# apt-get as loud as the real one, recording each call. STUB_MODE: fresh (no
# package lists yet: install fails until update), current, or broken (install
# always fails).
stub apt-get '
echo "$1 DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"$WORK/calls"
case $1 in
  update)
    for i in $(seq 40); do echo "Get:$i http://deb.debian.org/debian bookworm InRelease"; done
    touch "$WORK/updated" ;;
  install)
    echo "debconf: delaying package configuration, since apt-utils is not installed" >&2
    if [[ $STUB_MODE == fresh && ! -e $WORK/updated ]]; then
      echo "E: Unable to locate package cmake" >&2; exit 100
    fi
    for i in $(seq 730); do echo "Unpacking libpackage$i (1.0-1) ..."; done
    if [[ $STUB_MODE == broken ]]; then
      echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2; exit 100
    fi ;;
esac'
# Every package installed when STUB_INSTALLED=all, none otherwise.
stub dpkg-query '
[[ ${STUB_INSTALLED:-} == all ]] || exit 1
for a in "$@"; do [[ $a == -* ]] || echo "$a installed"; done'
stub id '
if [[ ${1:-} == -u ]]; then echo "$STUB_UID"; else exec /usr/bin/id "$@"; fi'
export WORK

root() { STUB_UID=0 STUB_MODE=$1 run_case "$2" bash "$SCRIPTS/install-deps.sh"; rm -f "$WORK/updated"; }
logfile() { sed -n 's/^  apt-get.s output goes to //p' <<<"$OUT"; }

root fresh "fresh system, no package lists"
check "succeeds" test "$STATUS" -eq 0
check "updates the package lists once" test "$(grep -c '^update' <<<"$CALLS")" -eq 1
check "apt runs without questions" bash -c '! grep -qv "DEBIAN_FRONTEND=noninteractive$" <<<"$0"' "$CALLS"
check "at most four lines" test "$(lines "$ALL")" -le 4
check "names the packages" has "$OUT" "build-essential cmake"
check "says it is done" has "$OUT" "Packages installed."
check "no apt output on the terminal" bash -c '! grep -qE "Unpacking|debconf|Get:" <<<"$0"' "$ALL"
log=$(logfile)
check "names its log" test -f "$log"
check "the log has apt's output" grep -q "Unpacking libpackage730" "$log"
check "the log has debconf's notice" grep -q "apt-utils is not installed" "$log"

root current "package lists already updated"
check "succeeds" test "$STATUS" -eq 0
check "does not update the lists again" bash -c '! grep -q "^update" <<<"$0"' "$CALLS"
check "installs once" test "$(grep -c '^install' <<<"$CALLS")" -eq 1
check "at most three lines" test "$(lines "$ALL")" -le 3

root broken "dpkg fails"
check "fails" test "$STATUS" -ne 0
check "updates the lists once" test "$(grep -c '^update' <<<"$CALLS")" -eq 1
check "shows apt's error" has "$ERR" "E: Sub-process /usr/bin/dpkg returned an error code (1)"
log=$(logfile)
check "names the log with the error" has "$ERR" "the last lines of $log"
check "a short message" test "$(lines "$ALL")" -le 20
check "no success claimed" bash -c '! grep -q "Packages installed" <<<"$0"' "$ALL"

STUB_UID=1000 STUB_MODE=current run_case "normal user" bash "$SCRIPTS/install-deps.sh"
check "stops" test "$STATUS" -eq 1
check "runs no apt-get" test -z "$CALLS"
check "prints the line to run as root" \
  has "$ERR" "  apt-get update && apt-get install -y --no-install-recommends build-essential cmake"
check "and with sudo" has "$ERR" "  sudo apt-get update && sudo apt-get install -y --no-install-recommends build-essential"

STUB_UID=0 STUB_INSTALLED=all STUB_MODE=broken run_case "everything installed" bash "$SCRIPTS/install-deps.sh"
check "succeeds" test "$STATUS" -eq 0
check "says nothing" test -z "$ALL"
check "runs no apt-get" test -z "$CALLS"

finish
