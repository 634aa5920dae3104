#!/usr/bin/env bash
# scripts/netns.sh where no namespace can be made: one line that says so and
# what to do, before anything runs. Stub unshare and id play the refusing
# system; root falls back to a network namespace without a user namespace.
source "$(dirname "$0")/checks.sh"

# unshare as it fails in a chroot or container: with -r (a user namespace)
# always, without it unless STUB_NET_OK is set (root in a chroot). With ip as
# a no-op, an allowed call runs the command in this namespace.
stub unshare '
echo "unshare $*" >>"$WORK/calls"
if [[ $1 == -rn || -z ${STUB_NET_OK:-} ]]; then
  echo "unshare: unshare failed: Operation not permitted" >&2; exit 1
fi
shift; exec "$@"'
stub ip 'exit 0'
stub id '
if [[ ${1:-} == -u ]]; then echo "$STUB_UID"; else exec /usr/bin/id "$@"; fi'
export WORK

for uid in 1000 0; do
  STUB_UID=$uid run_case "refused, user $uid" bash "$SCRIPTS/netns.sh" touch "$WORK/ran"
  check "fails with status 1" test "$STATUS" -eq 1
  check "one line" test "$(lines "$ERR")" -eq 1
  check "says what failed" has "$ERR" "Cannot make the private network namespace"
  check "and why" has "$ERR" "(unshare: Operation not permitted)"
  check "and what to do" has "$ERR" "sysctl -w kernel.unprivileged_userns_clone=1"
  check "runs nothing" test ! -e "$WORK/ran"
done

STUB_UID=1000 run_case "refused, --check" bash "$SCRIPTS/netns.sh" --check
check "fails with status 1" test "$STATUS" -eq 1
check "the same line" has "$ERR" "Cannot make the private network namespace"

STUB_UID=0 STUB_NET_OK=1 run_case "root in a chroot" bash "$SCRIPTS/netns.sh" touch "$WORK/ran"
check "succeeds" test "$STATUS" -eq 0
check "quietly" test -z "$ALL"
check "runs the command" test -e "$WORK/ran"
check "in a network namespace" has "$CALLS" "unshare -n bash -c"
rm -f "$WORK/ran"

STUB_UID=0 STUB_NET_OK=1 run_case "root in a chroot, --check" bash "$SCRIPTS/netns.sh" --check
check "succeeds" test "$STATUS" -eq 0
check "quietly" test -z "$ALL"

finish
