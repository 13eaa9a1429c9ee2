#!/usr/bin/env bash
# Takes the README's screenshots under Xvfb: the program started in examples/, one entry
# pressed in each of the four columns (docs/screenshot-playing.png), then INFO pressed
# (docs/screenshot-info.png). Sound goes to SDL's dummy driver. Needs a build (scripts/build.sh)
# and xvfb, openbox, xdotool and imagemagick (scripts/install-deps.sh --test).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${BUILD_DIR:-$top/build}") # BUILD_DIR may be relative to where it is run from
program="$build_dir/app/zirvel"
[[ -x "$program" ]] || { echo "no $program: build first" >&2; exit 1; }

if [[ -z "${ZIRVEL_IN_XVFB:-}" ]]; then
  ZIRVEL_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

mkdir -p "$top/docs"
# The window manager draws the caption bar the screenshots show; the script ends if it never
# takes the screen.
source "$top/tests/support/window-manager.sh"
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  kill "$window_manager" 2>/dev/null || true
  rm -f "$window_manager_log"
}
trap cleanup EXIT
start_window_manager 60

cd "$top/examples"
SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$program" &
program_pid=$!
window=$(xdotool search --sync --onlyvisible --name 'KLIK OP ZIRVELEN' | head -n 1)
sleep 1

# Client coordinates: the lists start at (8, 56), (168, 56), (328, 56), (488, 56) inside a
# 2-pixel frame, with 16-pixel entries.
press_entry() { # column row
  local x=$((8 + 160 * ($1 - 1) + 40)) y=$((56 + 2 + 16 * $2 + 8))
  xdotool mousemove --window "$window" "$x" "$y" click 1
  sleep 0.3
}
# Sorted entries: akkoord.mp3, bel.wav, druppel.wav, fluitje.wma, gong.wma, trom.wav, zoef.mp3
press_entry 1 0
press_entry 2 1
press_entry 3 4
press_entry 4 6
xdotool mousemove 1000 700
sleep 0.5

# The frame as the window manager drew it, caption bar included.
shoot() { # output
  local parent frame
  parent=$(xwininfo -id "$window" -children | awk '/Parent window id/ { print $4 }')
  frame=$(xwininfo -id "$parent" \
          | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
                 /^  Width/ { w = $2 } /^  Height/ { h = $2 } END { printf "%dx%d+%d+%d", w, h, x, y }')
  import -window root -crop "$frame" +repage "$1"
  echo "wrote $1 ($frame)"
}
shoot "$top/docs/screenshot-playing.png"

# INFO at (576, 8), 65 x 25.
xdotool mousemove --window "$window" 608 20 click 1
xdotool mousemove 1000 700
sleep 0.5
shoot "$top/docs/screenshot-info.png"

# The close box ends the program with status 0.
xdotool key --window "$window" alt+F4
status=0
wait "$program_pid" || status=$?
program_pid=""
echo "zirvel exited with status $status"
exit "$status"
