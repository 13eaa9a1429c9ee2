#!/usr/bin/env bash
# Installs the Debian packages the sound board needs, only those not present yet.
#   install-deps.sh        what building and running needs
#   install-deps.sh --test also what the tests, benchmarks, fuzzing and the package checks need
# Run it as yourself: it asks sudo for the install only, and only when a package is missing.
# Where sudo is missing or refuses, it says what to run as root. As root it installs directly.
set -euo pipefail

build_and_run=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev qt6-l10n-tools qt6-tools-dev qt6-wayland libxcb1-dev librsvg2-bin
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev libpulse-dev libpipewire-0.3-dev
  fonts-dejavu-core
)
# Each package once, by what it is for.
test_only=(
  # an X server of the tests' own, a window manager, clicks and screenshots through it
  xvfb xauth x11-utils x11-apps xdotool imagemagick openbox libxtst-dev
  # a Wayland compositor with no screen
  weston xwayland
  # private sound servers and their command-line clients
  pulseaudio pulseaudio-utils pipewire-bin pipewire-pulse wireplumber dbus-daemon dbus dbus-bin
  # the screen reader's view of the window
  at-spi2-core python3-pyatspi libglib2.0-bin
  # test sounds, their measures and the benchmarks' files
  sox ffmpeg python3 procps fonts-urw-base35
  # storage that stops answering (tests/support/stallfs.py)
  python3-fusepy
  # the sanitizers and the fuzzer
  clang libclang-rt-14-dev
  # the Debian package's checks
  lintian appstream desktop-file-utils dpkg-dev fakeroot
)
# The storage that stops answering (tests/support/stallfs.py) mounts through fusermount: fuse
# brings it, and so does fuse3, which breaks fuse; a desktop that has fuse3 keeps it.
fuse3_status=$(dpkg-query -W -f='${Status}' fuse3 2>/dev/null || true)
[[ "$fuse3_status" == "install ok installed" ]] || test_only+=(fuse)

wanted=("${build_and_run[@]}")
if [[ "${1:-}" == "--test" ]]; then
  wanted+=("${test_only[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ $(id -u) -eq 0 ]]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  exit 0
fi

# As yourself: sudo for apt-get only. The frontend goes on sudo's command line, as sudo does not
# pass the caller's environment on.
as_root_instead() {
  echo "$1. As root, run:" >&2
  echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
  echo "then run this again as yourself." >&2
  exit 1
}
command -v sudo >/dev/null || as_root_instead "sudo is not installed"
sudo DEBIAN_FRONTEND=noninteractive apt-get update -qq || as_root_instead "sudo did not run apt-get"
sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
