#!/usr/bin/env bash
# scripts/netns.sh where no namespace can be made: one line that says so and
# what to do on this system (a kernel setting only where the kernel has it,
# a chroot, a container), before anything runs. Stub unshare and id and a
# made-up /proc play the refusing system; root falls back to a network
# namespace without a user namespace.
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
not() { ! "$@"; }

# A made-up /proc: its status lines and the kernel settings this system
# has, as "path=value,..."; "none" leaves /proc unmounted.
fake_proc() {
  rm -rf "$WORK/proc"
  [[ $1 == none ]] && return
  mkdir -p "$WORK/proc/self" "$WORK/proc/sys/kernel" "$WORK/proc/sys/user"
  printf 'Name:\tbash\nCapEff:\t%s\nSeccomp:\t%s\n' "$1" "$2" >"$WORK/proc/self/status"
  local setting
  for setting in ${3//,/ }; do
    echo "${setting#*=}" >"$WORK/proc/sys/${setting%%=*}"
  done
  if [[ -n ${4:-} ]]; then
    mkdir -p "$WORK/proc/1" && ln -s "$4" "$WORK/proc/1/root"
  fi
}
export VARNOLITH_TEST_PROC=$WORK/proc
all=000001ffffffffff
debian_off=kernel/unprivileged_userns_clone=0,user/max_user_namespaces=15000
upstream=user/max_user_namespaces=15000

# user, CapEff, Seccomp, settings, where init's root is, what the line
# must say, what it must not.
rows=(
  "1000|$all|0|$debian_off||sysctl -w kernel.unprivileged_userns_clone=1|in a chroot"
  "1000|$all|0|$upstream||in a chroot, run the scripts as root (a chroot refuses user namespaces to all but root); in a container, start it with --privileged|unprivileged_userns_clone"
  "1000|$all|0|user/max_user_namespaces=0||sysctl -w user.max_user_namespaces=|unprivileged_userns_clone"
  "1000|$all|0|$upstream|$WORK|this is a chroot, which refuses user namespaces to all but root: run the scripts as root|in a container"
  "1000|$all|2|$upstream||a seccomp filter (a container's security profile) may refuse unshare: start the container with --privileged|in a chroot"
  "1000|none|||||/proc is not mounted here, so this looks like a chroot, which refuses user namespaces to all but root: run the scripts as root, after mounting /proc (as root: mount -t proc proc /proc)|sysctl"
  "0|000001ffffdfffff|2|$debian_off||root here lacks CAP_SYS_ADMIN, as in a container started without it: start the container with --privileged (or --cap-add SYS_ADMIN); a seccomp filter|sysctl"
  "0|$all|0|$debian_off||in a container, start it with --privileged|sysctl"
)
for row in "${rows[@]}"; do
  IFS='|' read -r uid caps seccomp settings init says never <<<"$row"
  fake_proc "$caps" "$seccomp" "$settings" "$init"
  STUB_UID=$uid run_case "refused, user $uid, $caps/$seccomp/$settings${init:+, chroot}" bash "$SCRIPTS/netns.sh" touch "$WORK/ran"
  check "fails with status 1" test "$STATUS" -eq 1
  check "one line" test "$(lines "$ERR")" -eq 1
  check "says what failed and why" has "$ERR" "Cannot make the private network namespace the demo and the tests run in (unshare: Operation not permitted): "
  check "and what fits this system" has "$ERR" "$says"
  check "and not what does not" not has "$ERR" "$never"
  check "runs nothing" test ! -e "$WORK/ran"
done
unset VARNOLITH_TEST_PROC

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
