# Sourced by the scripts that build (build.sh, test.sh, run.sh, bench.sh and
# the screenshots). take_build_folder says plainly when the build folder
# cannot be made or written (a read-only clone), before anything is
# installed or built, and then holds a lock on it on descriptor 9 until the
# script ends (or release_build_folder): two runs building into one folder
# at once overwrite each other's objects, so a second run waits, saying for
# which process. The lock is a file lock the system drops with its holder;
# its file stays in the build folder.
#   take_build_folder <folder> <the command that was run, for the texts>

# The command line a script was started with, as the shell takes it back.
command_line() {
  printf %s "$1"
  shift
  if (($#)); then printf ' %q' "$@"; fi
}

# The process holding the lock, as it wrote itself into the lock file just
# after taking it (the kernel's list of locks names the flock command, gone
# by then): read again while the holder may not have written yet.
build_folder_holder() {
  local lock=$1 pid cmd tries=20
  while ((tries--)); do
    pid= cmd=
    read -r pid cmd <"$lock" 2>/dev/null || true
    if [[ "$pid" =~ ^[0-9]+$ ]] && { [[ -d /proc/$pid ]] || kill -0 "$pid" 2>/dev/null; }; then
      echo "process $pid ($cmd)"
      return
    fi
    sleep 0.1
  done
  echo "a process that did not say which"
}

take_build_folder() {
  local dir=${1%/} command=$2 lock err where
  lock="$(realpath -m -- "$dir")/.varnolith-lock"
  # Run by a script that holds the lock already (test.sh runs build.sh).
  if [[ "${VARNOLITH_BUILD_LOCK:-}" == "$lock" ]] && { true >&9; } 2>/dev/null && flock -n 9; then
    return
  fi
  if ! err=$(mkdir -p -- "$dir" 2>&1 && { : >>"$lock"; } 2>&1); then
    where=$(realpath -m -- "$dir")
    if [[ "$where" == "$PWD"/* ]]; then
      where="$dir/ in this clone ($PWD)"
    fi
    local home=${HOME:-/tmp}
    [[ -d "$home" && -w "$home" ]] || home=${TMPDIR:-/tmp}
    echo "Cannot write the build folder $where (${err##*: }): the build needs a folder it can write." \
         "Clone the repository to a place you can write to, or build elsewhere" \
         "(BUILD_DIR=$(printf %q "$home/varnolith-build") $command)." >&2
    exit 1
  fi
  exec 9>>"$lock"
  if ! flock -n 9; then
    echo "The build folder $dir/ is in use by another run, $(build_folder_holder "$lock"):" \
         "waiting until it ends, as two builds in one folder break each other." \
         "To run both at once, give this one a folder of its own" \
         "(BUILD_DIR=$(printf %q "$dir-2") $command), or stop it with Ctrl+C." >&2
    flock 9
    echo "The build folder $dir/ is free now: going on." >&2
  fi
  echo "$$ $command" >"$lock"
  export VARNOLITH_BUILD_LOCK=$lock
}

release_build_folder() {
  exec 9>&-
  unset VARNOLITH_BUILD_LOCK
}
