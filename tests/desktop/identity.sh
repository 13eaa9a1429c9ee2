#!/usr/bin/env bash
# The program's names on the desktop, as a dock or task bar matches a window to its launcher:
#   identity.sh <program> <desktop entry>
# Runs inside with-weston.sh --xwayland. The native Wayland window's app id is the desktop
# entry's name; the X11 window's class is the entry's StartupWMClass and the window carries an
# icon; and with no desktop to reach the program ends with one sentence and status 1, no
# core dump.
set -euo pipefail
source "$(dirname "$0")/../support/wait-until.sh"
program=$1
entry=$2
app_id=$(basename "$entry" .desktop)
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[[ "$wm_class" == "$app_id" ]] || { echo "StartupWMClass '$wm_class' is not the entry's name '$app_id'" >&2; exit 1; }

work=$(mktemp -d)
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export SDL_AUDIODRIVER=dummy
unset QT_QPA_PLATFORM

# Whether the file holds the pattern; ends the script if the program has ended.
holds() {
  kill -0 "$pid" 2>/dev/null || { cat "$1" >&2; echo "the program ended before: $2" >&2; exit 1; }
  grep -q -- "$2" "$1"
}

# Sets window to the program's visible main window on XWayland, once there is one.
window_shown() {
  kill -0 "$pid" 2>/dev/null || { cat x11.log >&2; echo "the program ended before showing its window" >&2; exit 1; }
  window=$(DISPLAY=$ZIRVEL_XWAYLAND_DISPLAY xdotool search --all --onlyvisible --pid "$pid" --name 'KLIK OP ZIRVELEN' 2>/dev/null | head -n 1) || true
  [[ -n "$window" ]]
}

echo "--- native Wayland: the app id the compositor is given"
WAYLAND_DEBUG=client "$program" 2>wayland.log &
pid=$!
# The toplevel's app id, then the first picture of the window.
wait_until 60 "the window's app id" holds wayland.log 'xdg_toplevel@[0-9]*\.set_app_id('
wait_until 60 "the window's first picture" holds wayland.log 'wl_surface@[0-9]*\.attach(wl_buffer'
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
given=$(grep -o 'set_app_id("[^"]*")' wayland.log | head -n 1 | sed 's/set_app_id("\(.*\)")/\1/')
echo "app id: $given"
[[ "$given" == "$app_id" ]] || { echo "app id '$given', expected '$app_id'" >&2; exit 1; }

echo "--- X11 through XWayland: the window class and icon"
DISPLAY=$ZIRVEL_XWAYLAND_DISPLAY "$program" 2>x11.log &
pid=$!
window=""
wait_until 60 "the program's window on XWayland" window_shown
class=$(DISPLAY=$ZIRVEL_XWAYLAND_DISPLAY xprop -id "$window" WM_CLASS)
echo "$class"
[[ "$class" == "WM_CLASS(STRING) = \"zirvel\", \"$wm_class\"" ]] || { echo "window class is not $wm_class" >&2; exit 1; }
icon=$(DISPLAY=$ZIRVEL_XWAYLAND_DISPLAY xprop -id "$window" _NET_WM_ICON)
sizes=$(grep -o 'Icon ([0-9]* x [0-9]*)' <<<"$icon" | tr '\n' ' ') || true
echo "_NET_WM_ICON: ${sizes:-none}"
[[ -n "$sizes" ]] || { echo "the window carries no icon" >&2; exit 1; }
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

echo "--- no desktop to reach"
# Rows: the environment the program starts in.
for row in "-u DISPLAY -u WAYLAND_DISPLAY" "-u DISPLAY WAYLAND_DISPLAY=no-such-compositor" \
           "-u WAYLAND_DISPLAY DISPLAY=:999999"; do
  status=0
  # shellcheck disable=SC2086
  env $row "$program" >out.log 2>err.log || status=$?
  echo "env $row: status $status: $(cat err.log)"
  [[ $status -eq 1 ]] || { echo "status $status, expected 1" >&2; exit 1; }
  [[ $(wc -l <err.log) -eq 1 ]] || { echo "expected one line on stderr" >&2; exit 1; }
  grep -q '^zirvel: cannot show its window' err.log || { echo "expected the sentence" >&2; exit 1; }
done
echo "identity checks passed"
