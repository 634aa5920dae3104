#!/usr/bin/env bash
# Runs a command inside a new private network namespace: only a loopback
# device, with a broadcast route so discovery scans to 255.255.255.255 stay on
# lo and every 127.0.0.N is a local address. Nothing can leave the machine.
# Namespaces nest, so every test gets its own and tests never share ports.
#   scripts/netns.sh [--own-ipc] <command> [args...]
#   scripts/netns.sh --check     only says whether the namespace can be made
# --own-ipc (scripts/run-test.sh, for every test) adds an IPC namespace: the
# semaphores and shared memory segments made inside, those of killed programs
# too, go with it when its last process ends, and none outside is met. The
# demo has none, so a start outside it still finds the demo's instance.
set -euo pipefail

ipc=
if [[ "${1:-}" == --own-ipc ]]; then
  ipc=i
  shift
fi

# What refuses the namespaces here, as far as this system shows it, each with
# what mends it; the kernel settings are named only where the kernel has
# them. (The tests point proc at a made-up one.)
proc=${VARNOLITH_TEST_PROC:-/proc}
setting() { local value; read -r value 2>/dev/null <"$proc/sys/$1" && echo "$value"; }
refusal_causes() {
  local causes=() root=0 status
  [[ $(id -u) -eq 0 ]] && root=1
  if [[ ! -e $proc/self/status ]]; then
    if ((root)); then
      causes+=("/proc is not mounted here (a chroot?): mount it (mount -t proc proc /proc)")
    else
      causes+=("/proc is not mounted here, so this looks like a chroot, which refuses user namespaces to all but root: run the scripts as root, after mounting /proc (as root: mount -t proc proc /proc)")
    fi
    printf '%s' "${causes[0]}"
    return
  fi
  status=$(cat "$proc/self/status" 2>/dev/null)
  if ((!root)); then
    if [[ $(setting kernel/unprivileged_userns_clone) == 0 ]]; then
      causes+=("this kernel has user namespaces switched off for normal users: switch them on (as root: sysctl -w kernel.unprivileged_userns_clone=1)")
    fi
    if [[ $(setting user/max_user_namespaces) == 0 ]]; then
      causes+=("this kernel allows no user namespaces (user.max_user_namespaces is 0): allow some (as root: sysctl -w user.max_user_namespaces=10000)")
    fi
    if [[ $(setting kernel/apparmor_restrict_unprivileged_userns) == 1 ]]; then
      causes+=("AppArmor keeps normal users from making user namespaces: allow them (as root: sysctl -w kernel.apparmor_restrict_unprivileged_userns=0)")
    fi
  else
    # CAP_SYS_ADMIN is bit 21 of the effective set.
    local caps
    caps=$(sed -n 's/^CapEff:[[:space:]]*//p' <<<"$status")
    if [[ -n $caps ]] && (( (16#$caps >> 21 & 1) == 0 )); then
      causes+=("root here lacks CAP_SYS_ADMIN, as in a container started without it: start the container with --privileged (or --cap-add SYS_ADMIN)")
    fi
  fi
  if [[ $(sed -n 's/^Seccomp:[[:space:]]*//p' <<<"$status") == 2 ]]; then
    causes+=("a seccomp filter (a container's security profile) may refuse unshare: start the container with --privileged (or --security-opt seccomp=unconfined)")
  fi
  if ((!root)) && [[ -e $proc/1/root/. ]] && [[ ! / -ef $proc/1/root/. ]]; then
    causes+=("this is a chroot, which refuses user namespaces to all but root: run the scripts as root")
  fi
  if ((${#causes[@]} == 0)); then
    if ((root)); then
      causes+=("in a container, start it with --privileged")
    else
      causes+=("in a chroot, run the scripts as root (a chroot refuses user namespaces to all but root); in a container, start it with --privileged")
    fi
  fi
  printf '%s' "${causes[0]}"
  if ((${#causes[@]} > 1)); then printf '; %s' "${causes[@]:1}"; fi
}

# A normal user needs a user namespace to make a network namespace. A chroot,
# a container's default profile or a kernel with unprivileged user namespaces
# switched off refuse it, and unshare then says only "Operation not
# permitted": try first, and say why and what to do. Root in a chroot can make
# the network namespace without a user namespace.
# A test that needs other users than root (VARNOLITH_NETNS_OTHER_USERS=1)
# runs as root in a network namespace alone: a user namespace maps only root.
flags=-rn$ipc
if [[ -n ${VARNOLITH_NETNS_OTHER_USERS:-} && $(id -u) -eq 0 ]] && unshare -n$ipc true 2>/dev/null; then
  flags=-n$ipc
elif ! err=$(unshare -rn$ipc true 2>&1); then
  if [[ $(id -u) -eq 0 ]] && unshare -n$ipc true 2>/dev/null; then
    flags=-n$ipc
  else
    reason=${err##*: }
    echo "Cannot make the private network namespace the demo and the tests run in (unshare: ${reason:-failed}):" \
         "$(refusal_causes)." >&2
    exit 1
  fi
fi
[[ "${1:-}" != --check ]] || exit 0

exec unshare "$flags" bash -c '
  set -e
  ip link set lo up
  ip route add broadcast 255.255.255.255 dev lo table local
  export VARNOLITH_IN_NETNS=1
  exec "$@"
' netns "$@"
