#!/usr/bin/env bash
# Installs the Debian 12 packages Varnolith builds and tests with, when missing.
# As root it installs them; otherwise it prints the lines to run (as root, or
# with sudo). Recommends are left out: the build needs none of them.
set -euo pipefail

# One group per line. The scripts call ip (iproute2), unshare (util-linux),
# xvfb-run and xauth (xvfb, xauth); the tests call ip, openssl, Xvfb and
# xwininfo (x11-utils), which finds the windows a test put on a screen, and
# openbox, the window manager the raise test brings a window forward under.
PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libqt5x11extras5-dev libxcb1-dev
  libqcustomplot-dev libquazip1-qt5-dev zlib1g-dev
  iproute2 util-linux openssl
  xvfb xauth x11-utils openbox
  fonts-liberation2 fonts-open-sans
)
if [[ "${1:-}" == "--fuzz" ]]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

# One query for all of them: this runs before every build.
missing=()
declare -A installed=()
while read -r name status; do
  [[ "$status" == "installed" ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
for p in "${PACKAGES[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  echo "or with sudo:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

# apt and dpkg print hundreds of lines (and debconf its notices) whatever the
# -q: they go to a log, and the terminal gets what is installed and where the
# log is. The package lists are updated only when an install from the lists
# there fails (none fetched yet, or out of date): the README's steps before
# this one have just updated them.
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "${TMPDIR:-/tmp}/varnolith-packages.XXXXXX")
echo "Installing ${#missing[@]} Debian packages and what they need (a few minutes, depending on the mirror): ${missing[*]}"
echo "  apt-get's output goes to $log"
apt_install() {
  apt-get install -y --no-install-recommends "${missing[@]}" </dev/null >>"$log" 2>&1
}
failed() {
  echo "$1 failed; the last lines of $log:" >&2
  tail -n 15 "$log" | sed 's/^/  /' >&2
  exit 1
}
if ! apt_install; then
  echo "  updating the package lists first (apt-get update)..."
  apt-get update </dev/null >>"$log" 2>&1 || failed "Updating the package lists (apt-get update)"
  apt_install || failed "Installing the packages (apt-get install)"
fi
echo "Packages installed."
