#!/usr/bin/env bash
# The demo: installs what is missing, builds the program and the simulated
# amplifier (all cores, or as many as CMAKE_BUILD_PARALLEL_LEVEL says), then
# starts three simulated amplifiers on 127.0.0.11-13 and Varnolith beside
# them. Everything runs in a private network namespace, so no packet reaches a
# real network; the window shows on the normal display, so there must be one.
# Ctrl+C (or a TERM) ends the program and the amplifiers, and the command
# then ends with 130 (143 after a TERM), as the shell's convention is. Options after
# run.sh go to the program. The firmware update server is not asked (there is
# no network); VARNOLITH_FIRMWARE_INDEX_URL set beforehand names another.
set -euo pipefail
cd "$(dirname "$0")/.."

# These checks come before the build, which takes minutes.
case "${QT_QPA_PLATFORM:-}" in
  offscreen*|minimal*|vnc*) ;; # a platform that needs no display
  *)
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
      cat >&2 <<'TEXT'
Varnolith is a desktop program and needs a graphical session, but there is
no display here (neither DISPLAY nor WAYLAND_DISPLAY is set).
  - Run scripts/run.sh from a terminal of your desktop session, or log in
    with X forwarding (ssh -X).
  - Without a screen, a virtual one lets it run (nothing shows; pictures
    come from scripts/screenshot.sh):  xvfb-run -a scripts/run.sh
TEXT
      if ! command -v xvfb-run >/dev/null 2>&1; then
        cat >&2 <<'TEXT'
    xvfb-run is not installed yet: scripts/install-deps.sh installs it (and
    xauth, which it uses) with the other packages the demo needs; run it
    first as root (as a normal user it prints the line to run).
TEXT
      fi
      exit 1
    fi
    ;;
esac

# Commands in the texts below are pasted into a shell: each path in them is
# quoted as the shell takes it back.
q() { printf %q "$1"; }

# The program keeps its instance lock in the temp folder: a TMPDIR that names
# no folder is said now, not after the build (the program refuses it too).
if [[ -n "${TMPDIR:-}" && ! -d "$TMPDIR" ]]; then
  if [[ -e "$TMPDIR" || -L "$TMPDIR" ]]; then
    echo "TMPDIR names $TMPDIR, which is not a folder: set TMPDIR to a folder, or unset it (unset TMPDIR), and start the demo again." >&2
  else
    echo "TMPDIR names $TMPDIR, which does not exist: make that folder (mkdir -p $(q "$TMPDIR")), or unset TMPDIR (unset TMPDIR), and start the demo again." >&2
  fi
  exit 1
fi

# The demo's runtime folder holds its socket, where later starts find it: it
# must be a folder (not a link) of the user's own, closed to everyone else
# (mode 0700), as the toolkit also demands; for any other the toolkit makes
# one of its own. One named by XDG_RUNTIME_DIR is checked as the one made
# here. Without XDG_RUNTIME_DIR (a root login on a bare system) the demo
# gets <temp folder>/runtime-<user>, the toolkit's own default, made here; in
# a shared temp folder anyone can make it first.
if [[ -n "${XDG_RUNTIME_DIR:-}" ]]; then
  runtime=$XDG_RUNTIME_DIR
  named="The runtime folder $runtime (named by XDG_RUNTIME_DIR)"
  instead="set XDG_RUNTIME_DIR to a folder of your own with mode 0700, or unset it (unset XDG_RUNTIME_DIR) for the demo to make one"
  if [[ ! -e "$runtime" && ! -L "$runtime" ]]; then
    echo "$named does not exist: make it (mkdir -p -m 700 $(q "$runtime")), or unset XDG_RUNTIME_DIR (unset XDG_RUNTIME_DIR) for the demo to make one, and start the demo again." >&2
    exit 1
  fi
else
  runtime="${TMPDIR:-/tmp}/runtime-$(id -un)"
  named="The runtime folder $runtime"
  instead="set XDG_RUNTIME_DIR to a folder of your own with mode 0700"
  if [[ ! -e "$runtime" && ! -L "$runtime" ]] && ! mkdir -m 700 "$runtime" 2>/dev/null && [[ ! -d "$runtime" ]]; then
    echo "Cannot make the runtime folder $runtime for the demo: give yourself write access to ${TMPDIR:-/tmp}, or $instead, and start the demo again." >&2
    exit 1
  fi
fi
if [[ -L "$runtime" || ! -d "$runtime" ]]; then
  what="not a folder"
  [[ -L "$runtime" ]] && what="a link, not a folder"
  echo "$named is $what: remove it (rm $(q "$runtime")), or $instead, and start the demo again." >&2
  exit 1
fi
if [[ ! -O "$runtime" ]]; then
  owner=$(stat -c %U "$runtime" 2>/dev/null || echo another)
  echo "$named belongs to user $owner, not to you: the demo cannot keep its socket there. Ask $owner or an administrator to remove it (rm -r $(q "$runtime")), or $instead, and start the demo again." >&2
  exit 1
fi
mode=$(stat -c %a "$runtime")
if [[ "$mode" != 700 ]]; then
  echo "$named has mode $mode, but must be closed to other users: give it mode 0700 (chmod 700 $(q "$runtime")) and start the demo again." >&2
  exit 1
fi
export XDG_RUNTIME_DIR=$runtime

# Everything runs in a private network namespace: say now if none can be made.
scripts/netns.sh --check

BUILD_DIR=${BUILD_DIR:-build}
app="$BUILD_DIR/app/varnolith"
sim="$BUILD_DIR/sim/varnolith-ampsim"
# A start with nothing changed skips the build, whose checks alone take
# seconds: no file the two programs are built from is newer than both.
# (Tests, benchmarks, scripts and texts are not among those files.)
changed() {
  [[ -x "$app" && -x "$sim" ]] || return 0
  local older=$app
  [[ "$sim" -ot "$app" ]] && older=$sim
  [[ -n $(find . \( -type d \( -name .git -o -name 'build*' \) -o -path "./${BUILD_DIR#./}" -o -path ./tests -o -path ./bench \
                   -o -path ./fuzz -o -path ./scripts -o -path ./screenshots \) -prune \
                 -o -type f ! -name '*.md' -newer "$older" -print -quit) ]]
}
if changed; then
  # Held for the build alone: the demo does not keep other runs waiting.
  source scripts/buildfolder.sh
  take_build_folder "$BUILD_DIR" "$(command_line scripts/run.sh "$@")"
  BUILD_DIR="$BUILD_DIR" scripts/build.sh demo
  release_build_folder
else
  scripts/install-deps.sh
  echo "Varnolith and the simulated amplifier are up to date: no build needed."
fi

# A Varnolith of yours already running (with this TMPDIR) is found as every
# start finds it, by its answer where it listens and by its lock, not by a
# process's name: a test's program in namespaces of its own is none. The
# program is asked outside the demo's namespace, where a later start of
# yours runs; found, it brings its window forward, as a second start does.
if [[ -x "$app" ]]; then
  found=0
  "$app" --find-instance || found=$?
  case $found in
    3) ;; # none runs
    0)
      echo "Varnolith is already running: its window was brought forward, as a second start does." >&2
      echo "Close it first to start the demo again." >&2
      exit 1
      ;;
    1)
      echo "The demo is not started: a start of Varnolith is refused here, as said above." >&2
      exit 1
      ;;
    4)
      # DISPLAY (or WAYLAND_DISPLAY) names a display that cannot be opened.
      echo "The demo is not started: Varnolith cannot open a display here, as said above. Run it where a display" \
           "is open, or on a virtual screen nobody sees: xvfb-run -a scripts/run.sh" >&2
      exit 1
      ;;
    *)
      echo "Cannot tell whether Varnolith already runs ($app --find-instance ended with status $found): the demo is not started." >&2
      exit 1
      ;;
  esac
fi

# The namespace has no network, so the maker's firmware update server cannot
# be reached: the program is not sent to ask it (an empty index address
# queues no download) and says nothing of a failed download at start.
if [[ -z "${VARNOLITH_FIRMWARE_INDEX_URL+set}" ]]; then
  export VARNOLITH_FIRMWARE_INDEX_URL=
  echo "The demo has no network: Varnolith does not ask the firmware update server."
fi

export VARNOLITH_APP="$app" VARNOLITH_SIM="$sim"
exec scripts/netns.sh bash -c '
  set -uo pipefail
  sim=$VARNOLITH_SIM
  app=$VARNOLITH_APP

  scripts/demo-amps.sh "$sim" &
  sim_pid=$!
  app_pid=
  stopping=
  # Ctrl+C reaches this shell (whose background jobs ignore it): it asks
  # the program and the amplifiers to end, waits for them below, and ends
  # with the status of a command a signal stopped (128 + its number).
  trap "stopping=130; kill -TERM \$app_pid \$sim_pid 2>/dev/null" INT
  trap "stopping=143; kill -TERM \$app_pid \$sim_pid 2>/dev/null" TERM
  trap "kill -TERM \$sim_pid 2>/dev/null; wait \$sim_pid 2>/dev/null" EXIT

  echo "Starting Varnolith beside three simulated amplifiers (127.0.0.11-13); Ctrl+C ends the demo."
  [[ -z "$stopping" ]] || exit "$stopping"
  "$app" "$@" &
  app_pid=$!
  # A trapped signal ends a wait early: wait on until the program has ended.
  wait "$app_pid"
  status=$?
  while kill -0 "$app_pid" 2>/dev/null; do
    wait "$app_pid"
    status=$?
  done
  exit "${stopping:-$status}"
' run "$@"
