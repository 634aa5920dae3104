# Sourced by the scripts: enter_sandbox gives the rest of the script a home,
# XDG folders and TMPDIR of its own (removed on exit), a fixed locale and time
# zone, so nothing of the user's settings or data is touched and a running
# instance of the program is never taken for this one's first instance.
enter_sandbox() {
  SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/varnolith.XXXXXX")
  trap 'rm -rf "$SANDBOX"' EXIT
  mkdir -p "$SANDBOX/tmp" "$SANDBOX/run" "$SANDBOX/config" "$SANDBOX/data" "$SANDBOX/cache"
  chmod 700 "$SANDBOX/run"
  export HOME="$SANDBOX" TMPDIR="$SANDBOX/tmp" XDG_RUNTIME_DIR="$SANDBOX/run" \
         XDG_CONFIG_HOME="$SANDBOX/config" XDG_DATA_HOME="$SANDBOX/data" XDG_CACHE_HOME="$SANDBOX/cache"
  export LC_ALL=C TZ=UTC
}
