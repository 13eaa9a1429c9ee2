#!/usr/bin/env bash
# Builds the Debian package in a build folder (default build/) and checks it as a desktop user
# would meet it: its files extracted into a temporary root pass desktop-file-validate and
# appstreamcli, it names its window class, carries its translations and licence and depends on
# Qt's Wayland plugin, lintian finds no errors, and the extracted program started under Xvfb in a
# folder of sounds shows its window and closes with status 0 on the window manager's close.
# Needs dpkg-dev, lintian, desktop-file-utils, appstream, xvfb, openbox and xdotool
# (scripts/install-deps.sh --test). Any failure ends it with a non-zero status.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${BUILD_DIR:-$top/build}") # BUILD_DIR may be relative to where it is run from

if [[ -z "${ZIRVEL_IN_XVFB:-}" ]]; then
  # Build and check the package outside Xvfb; only the start of the program needs it.
  rm -f "$build_dir"/zirvel_*.deb
  (cd "$build_dir" && cpack -G DEB >/dev/null)
  shopt -s nullglob
  packages=("$build_dir"/zirvel_*.deb)
  shopt -u nullglob
  ((${#packages[@]} == 1)) || { echo "cpack made no single zirvel_*.deb in $build_dir" >&2; exit 1; }
  package=${packages[0]}
  echo "package: $package"
  dpkg-deb --field "$package" Package Version Depends

  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  dpkg-deb -x "$package" "$root"

  echo "--- desktop-file-validate"
  desktop-file-validate "$root"/usr/share/applications/*.desktop
  echo "--- appstreamcli validate"
  appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml

  # What ties the window to its launcher, the messages in other languages, the licence, and
  # Qt's Wayland plugin (loaded at run time, so only the Depends line brings it).
  echo "--- identity, translations, licence, Wayland"
  entries=("$root"/usr/share/applications/*.desktop)
  wm_class=$(sed -n 's/^StartupWMClass=//p' "${entries[0]}")
  [[ "$wm_class" == "$(basename "${entries[0]}" .desktop)" ]] || {
    echo "StartupWMClass '$wm_class' is not the desktop entry's name" >&2; exit 1; }
  [[ -s "$root/usr/share/zirvel/translations/zirvel_nl.qm" ]] || {
    echo "the Dutch translation is not in the package" >&2; exit 1; }
  grep -q '/usr/share/common-licenses/GPL-3' "$root/usr/share/doc/zirvel/copyright" || {
    echo "the copyright file does not name the GPL-3 text" >&2; exit 1; }
  dpkg-deb --field "$package" Depends | grep -q 'qt6-wayland' || {
    echo "the package does not depend on qt6-wayland" >&2; exit 1; }
  echo "StartupWMClass=$wm_class, zirvel_nl.qm, GPL-3.0-or-later, qt6-wayland"

  # Errors fail the run; warnings and the rest are printed for a person to judge.
  echo "--- lintian"
  lintian_out=$(lintian --fail-on error "$package" 2>&1) || {
    printf '%s\n' "$lintian_out"; echo "lintian reported errors" >&2; exit 1; }
  printf '%s\n' "$lintian_out" | grep -v 'running with root privileges' || true

  echo "--- starting the packaged program under Xvfb"
  ZIRVEL_IN_XVFB=1 ZIRVEL_PACKAGE_ROOT="$root" \
    xvfb-run -a -s "-screen 0 1024x768x24" "$0"
  echo "package checks passed"
  exit 0
fi

# Under Xvfb: a window manager (so the close box exists), the program from the package's files
# in a copy of the demo sounds, its window looked for by title, then closed.
root=$ZIRVEL_PACKAGE_ROOT
sounds=$(mktemp -d)
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
source "$top/tests/support/window-manager.sh"
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  kill "$window_manager" 2>/dev/null || true
  rm -rf "$sounds" "$XDG_RUNTIME_DIR" "$window_manager_log"
}
trap cleanup EXIT
# The close box needs a window manager that has taken the screen; the check ends if none does.
start_window_manager 60
cp "$top"/examples/* "$sounds"/

cd "$sounds"
# No sound is played here: the program opens its sound output on the first press.
SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$root/usr/bin/zirvel" &
program_pid=$!
# Waits for the window while the program runs, a minute at most.
window=""
for _ in $(seq 300); do
  kill -0 "$program_pid" 2>/dev/null || { echo "the packaged program ended before showing its window" >&2; exit 1; }
  window=$(xdotool search --onlyvisible --name 'KLIK OP ZIRVELEN' 2>/dev/null | head -n 1) || true
  [[ -n "$window" ]] && break
  sleep 0.2
done
[[ -n "$window" ]] || { echo "the packaged program showed no window within a minute" >&2; exit 1; }
echo "window $window: $(xdotool getwindowname "$window")"

# The window manager's close (alt+F4) on the window, made the active one first.
xdotool windowactivate --sync "$window"
xdotool key alt+F4
status=0
timeout 30 tail --pid="$program_pid" -f /dev/null || { echo "the program did not end after alt+F4" >&2; exit 1; }
wait "$program_pid" || status=$?
program_pid=""
echo "zirvel exited with status $status"
exit "$status"
