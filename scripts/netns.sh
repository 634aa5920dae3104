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
         "allow user namespaces (Debian: sysctl -w kernel.unprivileged_userns_clone=1; elsewhere user.max_user_namespaces above 0)" \
         "or, in a chroot, run as root; in a container, start it with --privileged." >&2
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
