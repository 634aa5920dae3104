#!/usr/bin/env bash
# Runs a command inside a new private network namespace: only a loopback
# device, with a broadcast route so discovery scans to 255.255.255.255 stay on
# lo and every 127.0.0.N is a local address. Nothing can leave the machine.
# Namespaces nest, so every test gets its own and tests never share ports.
#   scripts/netns.sh <command> [args...]
set -euo pipefail

exec unshare -rn bash -c '
  set -e
  ip link set lo up
  ip route add broadcast 255.255.255.255 dev lo table local
  export VARNOLITH_IN_NETNS=1
  exec "$@"
' netns "$@"
