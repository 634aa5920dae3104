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

# For the screenshot scripts: builds one target (configuring first when the
# build folder is new) and checks that the virtual X server is installed.
prepare_screenshot() {
  local build_dir=$1 target=$2
  # The build waits while another run builds in or tests from that folder.
  source scripts/buildfolder.sh
  take_build_folder "$build_dir" "$0"
  if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build_dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "$target"
  release_build_folder
  for tool in xvfb-run xauth; do
    if ! command -v "$tool" >/dev/null; then
      echo "$tool is missing: run scripts/install-deps.sh" >&2
      exit 1
    fi
  done
}
