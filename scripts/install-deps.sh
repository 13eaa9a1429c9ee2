#!/usr/bin/env bash
# Installs the Debian packages the sound board needs, only those not present yet.
#   install-deps.sh        what building and running needs
#   install-deps.sh --test also what the tests, benchmarks, fuzzing and the package checks need
set -euo pipefail

build_and_run=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev qt6-l10n-tools qt6-tools-dev qt6-wayland libxcb1-dev librsvg2-bin
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev libpulse-dev libpipewire-0.3-dev
  fonts-dejavu-core
)
test_only=(
  xvfb xauth x11-utils x11-apps xdotool imagemagick openbox libxcb1-dev libxtst-dev
  pulseaudio pulseaudio-utils
  sox ffmpeg python3
  fonts-urw-base35
  clang libclang-rt-14-dev
  procps
  pipewire-bin pipewire-pulse wireplumber dbus-daemon dbus dbus-bin
  at-spi2-core python3-pyatspi
  lintian appstream desktop-file-utils dpkg-dev fakeroot
  weston xwayland libglib2.0-bin at-spi2-core python3-pyatspi
  python3-fusepy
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
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
